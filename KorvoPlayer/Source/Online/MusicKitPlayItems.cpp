/*
 * Turns song ids or a station id into player queue entries and starts or extends playback. Ids are
 * first resolved to song resources, then songs that cannot be streamed are sorted out, artwork is
 * looked up, and only after that is the player touched. The shared AMQueueInfoCache is updated
 * along with the queue, so that the player's entries can later be tied back to songs and artwork.
 * The two play paths compare their request id with the coordinator before they replace the queue,
 * while an insertion takes no id and leaves a running play request current.
 */
#include "Online/AppleMusicArtwork.h"
#include "Online/AppleMusicPlayer.h"
#include "Online/MusicKitPlayback.h"

#include <set>

// The jobs that hand items to the player: one song or station, a queue of songs, an insertion.
// Songs are the web API's song resources; every step after a wait runs on the message thread
// and a newer play request (the coordinator's generation) makes an older one stand back.
namespace korvo::applemusic
{
namespace
{
MusicKitProvider& itemsProvider() { return MusicKitProvider::shared(); }

// The codes tell callers apart what went wrong: 1 is an empty item id, 2 a station or track that
// was not found, 3 an unusable id list, 4 a list from which nothing resolved, and 6 songs that
// exist only as local files.
ApiError playError (int code, const juce::String& message) { return ApiError { "TBMusicKit", code, message }; }
juce::var itemsOk() { return object ({ { "ok", true } }); }
juce::var itemsFailure (const juce::String& error) { return object ({ { "ok", false }, { "error", error } }); }
void itemsLog (const juce::String& line) { juce::Logger::writeToLog (line); }

juce::String amSongId (const juce::var& song) { return text (song, "id"); }
juce::String songTitle (const juce::var& song) { return text (rawAttr (song), "name"); }
juce::String songArtist (const juce::var& song) { return text (rawAttr (song), "artistName"); }
juce::String songAlbum (const juce::var& song) { return text (rawAttr (song), "albumName"); }
// Only a numeric duration counts: 215000 gives 215.0 seconds. A missing or textual value gives no
// duration at all, which keeps "unknown" distinct from a length of zero.
std::optional<double> songSeconds (const juce::var& song)
{
    const auto ms = rawAttr (song)["durationInMillis"];
    if (ms.isInt() || ms.isInt64() || ms.isDouble())
        return (double) ms / 1000.0;
    return {};
}
// Addresses that do not start with http are treated as no artwork.
juce::String songArtwork (const juce::var& song)
{
    const auto url = rawArtwork (rawAttr (song));
    return url.startsWithIgnoreCase ("http") ? url : juce::String();
}
// An entry in the override map wins over the song's own artwork. The map is keyed by the id of the
// resolved song, which need not be the id the caller asked for.
juce::String artworkFor (const juce::var& song, const ArtMap& overrides)
{
    if (auto it = overrides.find (amSongId (song)); it != overrides.end())
        return it->second;
    return songArtwork (song);
}

// The first field, the player's entry id, stays empty here because it does not exist until the
// player has built its queue. buildCache and rememberSingle fill it in afterwards.
AMCachedTrack recordOf (const juce::var& song, const ArtMap& overrides)
{
    return AMCachedTrack { {}, amSongId (song), songTitle (song), songArtist (song), songAlbum (song), songSeconds (song), artworkFor (song, overrides) };
}

AMQueueItem queueItemOf (const juce::var& song, const ArtMap& overrides)
{
    return AMQueueItem { amSongId (song), songTitle (song), songArtist (song), artworkFor (song, overrides), songSeconds (song) };
}

// GET of song resources by a list of ids; a failure or no token finds nothing.
void fetchSongs (const WebApiConfig& cfg, bool library, const juce::StringArray& ids, std::function<void (juce::Array<juce::var>)> then)
{
    // The empty answer goes through post and is not called from here directly, so callers get
    // their callback in the same way as after a real request.
    if (! cfg.available() || ids.isEmpty())
        return itemsProvider().post ([then] { then ({}); });
    auto send = [cfg, library, ids, then] (const juce::String& sf)
    {
        // Only the catalog path contains a storefront, which is why the library branch can call
        // this with an empty one and skip the storefront lookup.
        const auto path = library ? juce::String ("me/library/songs") : "catalog/" + encodePathSegment (sf) + "/songs";
        itemsProvider().request (cfg, path, { { "ids", ids.joinIntoString (",") } }, "GET", std::nullopt, [then] (const WebResponse& r)
        {
            // Failure and "no such song" look the same to callers. That is what lets them simply
            // move on to the next place to search.
            then (r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>());
        });
    };
    if (library)
        send ({});
    else
        itemsProvider().storefront (cfg, send);
}

struct Resolved
{
    juce::Array<juce::var> songs;            // request order, duplicates kept
    std::map<juce::String, juce::var> table; // id text -> song
};
} // namespace

// An unreadable list and an empty one give the same error, and the parser's reason is added in
// brackets when it gave one. A caller that gets the StringArray can rely on at least one id.
std::variant<juce::StringArray, ApiError> parseSongIds (const juce::String& idsJson)
{
    juce::String refusal;
    const auto ids = parseIdList (idsJson, refusal);
    if (! ids || ids->isEmpty())
        return playError (3, "ids must be a non-empty JSON array" + (refusal.isNotEmpty() ? " (" + refusal + ")" : juce::String()));
    return *ids;
}

// Looks for the ids in three steps, each asking only for what is still missing: the catalog, the
// user's library, then the catalog songs that the remaining library ids map to. `then` gets the
// found songs in request order with duplicates kept, and a table from id to song. Ids that were
// not found are absent from both, so the list can be shorter than the request.
void resolveSongIds (const juce::StringArray& ids, std::function<void (juce::Array<juce::var>, std::map<juce::String, juce::var>)> then)
{
    itemsProvider().withConfig ([ids, then] (const WebApiConfig& cfg)
    {
        // The first part holds the ids of songs already fetched, the second maps each id to its
        // song. They differ after the mapping step, when the table also has library ids that point
        // to a catalog song with another id.
        auto state = std::make_shared<std::pair<std::set<juce::String>, std::map<juce::String, juce::var>>>();
        auto missing = [ids, state]
        {
            juce::StringArray out;
            for (const auto& id : ids)
                if (state->second.count (id) == 0)
                    out.add (id);
            return out;
        };
        // Walks the requested ids and not the table, since the table is sorted by id text and
        // holds each id once. A request for b, a, b therefore gives three songs in that order.
        auto finish = [ids, state, then]
        {
            juce::Array<juce::var> songs;
            for (const auto& id : ids)
                if (auto it = state->second.find (id); it != state->second.end())
                    songs.add (it->second);
            then (songs, state->second);
        };
        auto mapping = [cfg, state, missing, finish]
        {
            const auto still = missing();
            if (still.isEmpty())
                return finish();
            itemsProvider().librarySongsCatalogIds (cfg, still, [cfg, state, finish] (SongIdMap map)
            {
                juce::StringArray fetch;
                // A catalog song that an earlier step already brought is not fetched again; settle
                // then only has to link the library id to it.
                for (const auto& [libraryId, catalogId] : map)
                    if (state->first.count (catalogId) == 0)
                        fetch.add (catalogId);
                // Enters the catalog song under the library id as well, so finish can find it by
                // the id the caller used. Library ids that already have a song are left alone, and
                // those whose catalog song did not arrive stay missing.
                auto settle = [state, map, finish]
                {
                    for (const auto& [libraryId, catalogId] : map)
                        if (state->second.count (libraryId) == 0)
                            if (auto it = state->second.find (catalogId); it != state->second.end())
                                state->second[libraryId] = it->second;
                    finish();
                };
                if (fetch.isEmpty())
                    return settle();
                fetchSongs (cfg, false, fetch, [state, settle] (juce::Array<juce::var> songs)
                {
                    for (const auto& s : songs)
                    {
                        state->first.insert (amSongId (s));
                        state->second[amSongId (s)] = s;
                    }
                    settle();
                });
            });
        };
        // The whole list is tried in the catalog first, library ids included. What the catalog
        // does not return goes on to the next step.
        fetchSongs (cfg, false, ids, [cfg, state, missing, mapping] (juce::Array<juce::var> songs)
        {
            for (const auto& s : songs)
            {
                state->first.insert (amSongId (s));
                state->second[amSongId (s)] = s;
            }
            const auto lib = missing();
            if (lib.isEmpty())
                return mapping();
            fetchSongs (cfg, true, lib, [state, mapping] (juce::Array<juce::var> found)
            {
                // The set's insert tells whether the id is new, so a song from the catalog is not
                // replaced by a library version with the same id.
                for (const auto& s : found)
                    if (state->first.insert (amSongId (s)).second)
                        state->second[amSongId (s)] = s;
                mapping();
            });
        });
    });
}

// Pairs the player's entries with the songs that were queued, so each entry id gets a full record.
// The order of the entries cannot be relied on, for example after shuffling, so pairing goes by
// normalised title, then artist. The result has one record per entry, in entry order.
std::vector<AMCachedTrack> buildCache (const std::vector<AMQueueEntry>& entries, const juce::Array<juce::var>& songs, const ArtMap& overrides)
{
    // Songs with the same title share a group, in queue order. groupOrder remembers which title
    // came first, because the map itself sorts by title.
    std::map<juce::String, std::vector<juce::var>> groups;
    std::vector<juce::String> groupOrder;
    for (const auto& s : songs)
    {
        const auto key = amNormTitle (songTitle (s));
        if (groups.count (key) == 0)
            groupOrder.push_back (key);
        groups[key].push_back (s);
    }
    auto remaining = songs.size();
    const bool positional = songs.size() == (int) entries.size();

    std::vector<AMCachedTrack> out;
    for (const auto& e : entries)
    {
        const auto t = amNormTitle (e.title), a = amNormTitle (e.subtitle.value_or (""));
        std::optional<juce::var> picked;
        if (auto g = groups.find (t); g != groups.end() && ! g->second.empty())
        {
            // Among songs of the same title the one with the same artist is preferred, otherwise
            // the first left in the group is taken. A chosen song is removed, so the same track
            // queued twice serves two entries, one copy each.
            auto it = std::find_if (g->second.begin(), g->second.end(), [&] (const juce::var& s) { return amNormTitle (songArtist (s)) == a; });
            if (it == g->second.end())
                it = g->second.begin();
            picked = *it;
            g->second.erase (it);
            if (g->second.empty())
                groups.erase (g);
            --remaining;
        }
        else if (positional && remaining == 1)
        {
            for (const auto& key : groupOrder)
                if (auto g2 = groups.find (key); g2 != groups.end() && ! g2->second.empty())
                {
                    picked = g2->second.front();
                    groups.erase (g2);
                    --remaining;
                    break;
                }
        }

        if (picked)
        {
            auto r = recordOf (*picked, overrides);
            r.entryId = e.id;
            out.push_back (r);
        }
        else
            out.push_back (AMCachedTrack { e.id, {}, e.title, e.subtitle.value_or (""), {}, {}, {} });
    }
    return out;
}

//==============================================================================
void playOneItem (const juce::String& id, const juce::String& kind, BoxPtr box)
{
    // The request id was taken by the export, before anything else.
    const auto requestId = AMPlaybackCoordinator::shared.generation;
    auto fail = [box, id] (const juce::String& description)
    {
        itemsLog ("[TBPlay] play fail id=" + id + " err=" + description);
        box->deliverValue (itemsFailure (description));
    };
    // A newer request owns the player: answer quietly.
    auto superseded = [box, requestId]
    {
        if (AMPlaybackCoordinator::shared.isCurrent (requestId))
            return false;
        box->deliverValue (itemsOk());
        return true;
    };

    if (id.isEmpty())
        return fail (playError (1, "empty item id").description());
    if (kind == "music-video")
        return box->deliverValue (itemsFailure ("music-video needs the Apple Music app"));

    if (kind == "station")
    {
        itemsProvider().withConfig ([=] (const WebApiConfig& cfg)
        {
            // Without a usable configuration the station cannot be looked up, and the caller gets
            // the same message as for an unknown station.
            if (! cfg.available())
                return fail (playError (2, "station not found in catalog").description());
            itemsProvider().storefront (cfg, [=] (const juce::String& sf)
            {
                itemsProvider().request (cfg, "catalog/" + encodePathSegment (sf) + "/stations/" + encodePathSegment (id), {}, "GET", std::nullopt,
                                    [=] (const WebResponse& r)
                {
                    if (r.error)
                        return fail (r.error->description());
                    const auto items = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
                    if (items.isEmpty())
                        return fail (playError (2, "station not found in catalog").description());
                    // Checked after the last wait and before the first change to cache or player,
                    // so an overtaken request leaves both as the newer one set them.
                    if (superseded())
                        return;
                    const auto station = stationJson (items.getFirst());
                    const AMCachedTrack record { {}, text (station, "id"), text (station, "title"), {}, {}, {}, text (station, "artworkUrl") };
                    auto& cache = AMQueueInfoCache::shared();
                    // A station replaces the queue, so records of earlier insertions no longer
                    // apply. The station is stored both as the last queued item and as the station
                    // context; the song paths reset that context again.
                    cache.inserted.clear();
                    cache.lastQueued = record;
                    cache.stationContext = record;
                    auto& player = amPlayer();
                    player.pause();
                    player.setQueue ({ AMQueueItem { record.songId, record.title, {}, record.artworkUrl, {} } }, -1);
                    startPlayingTolerantly (requestId, true, [=] (AMStartResult s)
                    {
                        if (s.error)
                            return fail (s.error->description);
                        box->deliverValue (itemsOk());
                    });
                });
            });
        });
        return;
    }

    // A song: the catalog, the library, then the library-to-catalog mapping.
    itemsProvider().withConfig ([=] (const WebApiConfig& cfg)
    {
        // The fallbacks below share this handler through the shared_ptr. The handler itself must
        // not mention `found`: under [=] that would capture the pointer inside its own function,
        // and the cycle would never be freed.
        auto found = std::make_shared<std::function<void (juce::var)>>();
        *found = [=] (juce::var song)
        {
            if (! isCloudPlayable (song))
            {
                itemsLog ("[TBPlay] local-file song id=" + id);
                return fail (playError (6, juce::CharPointer_UTF8 ("local file \xe2\x80\x94 not playable via Apple Music streaming")).description());
            }
            libraryArtworkOverrides ({ song }, [=] (ArtMap overrides)
            {
                // The artwork lookup is a wait, so the request may have been overtaken since the
                // song was found. From here to startPlayingTolerantly nothing waits, which keeps
                // the cache and the queue in step.
                if (superseded())
                    return;
                auto record = recordOf (song, overrides);
                AMArtTitleIndex::shared().remember (record.title, record.artist, record.artworkUrl);
                auto& cache = AMQueueInfoCache::shared();
                cache.stationContext.reset();
                cache.inserted.clear();
                cache.lastQueued = record;
                auto& player = amPlayer();
                player.pause();
                player.setQueue ({ queueItemOf (song, overrides) }, -1);
                startPlayingTolerantly (requestId, true, [=] (AMStartResult s)
                {
                    if (s.error)
                        return fail (s.error->description);
                    // Neither an error nor a start: the box is answered with ok, but no entry is
                    // remembered, since the queue may not be the one set here.
                    if (! s.started)
                        return box->deliverValue (itemsOk());
                    if (superseded())
                        return;
                    // Completes the record with the player's entry id. With any number of entries
                    // other than one it does nothing, because the single record could then be tied
                    // to the wrong entry.
                    auto rememberSingle = [record]
                    {
                        const auto entries = amPlayer().entries();
                        if (entries.size() != 1)
                            return false;
                        auto withId = record;
                        withId.entryId = entries.front().id;
                        AMQueueInfoCache::shared().remember ({ withId });
                        return true;
                    };
                    // The player may report no entries yet right after the start. A second look is
                    // then scheduled, guarded by the request id so that it does not write over the
                    // cache of a newer request. The caller's answer does not wait for it.
                    if (amPlayer().entries().empty())
                        amScheduler().after (900, [requestId, rememberSingle]
                        {
                            if (AMPlaybackCoordinator::shared.isCurrent (requestId))
                                rememberSingle();
                        });
                    else
                        rememberSingle();
                    box->deliverValue (itemsOk());
                });
            });
        };
        auto notFound = [=] { fail (playError (2, "track not found in catalog or library").description()); };
        // Last resort: asks which catalog song belongs to this library id and plays that one. No
        // mapping, or a mapped song that cannot be fetched, ends in the not-found answer.
        auto viaMapping = [=]
        {
            itemsProvider().librarySongsCatalogIds (cfg, { id }, [=] (SongIdMap map)
            {
                auto it = map.find (id);
                if (it == map.end())
                    return notFound();
                fetchSongs (cfg, false, { it->second }, [=] (juce::Array<juce::var> songs)
                {
                    if (songs.isEmpty())
                        return notFound();
                    (*found) (songs.getFirst());
                });
            });
        };
        auto viaLibrary = [=]
        {
            fetchSongs (cfg, true, { id }, [=] (juce::Array<juce::var> songs)
            {
                if (songs.isEmpty())
                    return viaMapping();
                (*found) (songs.getFirst());
            });
        };
        // Ids starting with "i." are library ids, so the catalog request is skipped for them.
        // Other ids try the catalog first and then go through the same library and mapping steps.
        if (id.startsWith ("i."))
            return viaLibrary();
        fetchSongs (cfg, false, { id }, [=] (juce::Array<juce::var> songs)
        {
            if (songs.isEmpty())
                return viaLibrary();
            (*found) (songs.getFirst());
        });
    });
}

void playQueue (const juce::String& idsJson, int startIndex, int shuffle, BoxPtr box)
{
    auto fail = [box] (const juce::String& description)
    {
        itemsLog ("[TBPlay] queue fail err=" + description);
        box->deliverValue (itemsFailure (description));
    };
    // The list is checked before a request id is taken, so a call with an unusable list does not
    // overtake a play request that is still under way.
    const auto parsedIds = parseSongIds (idsJson);
    if (auto* e = std::get_if<ApiError> (&parsedIds))
        return fail (e->description());
    const auto ids = std::get<juce::StringArray> (parsedIds);
    const auto requestId = AMPlaybackCoordinator::shared.takeRequestId();

    resolveSongIds (ids, [=] (juce::Array<juce::var> resolved, std::map<juce::String, juce::var> table)
    {
        const auto n = ids.size();
        // Unresolved ids do not stop the queue; they are logged, and the songs that were found are
        // played.
        if (resolved.size() < n)
            itemsLog ("[TBPlay] queue resolve partial ids=" + juce::String (n) + " resolved=" + juce::String (resolved.size()));
        if (resolved.isEmpty())
        {
            juce::StringArray sample;
            for (int i = 0; i < juce::jmin (3, n); ++i)
                sample.add (ids[i]);
            itemsLog ("[TBPlay] queue resolve empty ids=" + juce::String (n) + " sample=" + sample.joinIntoString (","));
            return fail (playError (4, juce::CharPointer_UTF8 ("no playable tracks found \xe2\x80\x94 likely local files (no cloud identifier)")).description());
        }
        juce::Array<juce::var> playable;
        for (const auto& s : resolved)
            if (isCloudPlayable (s))
                playable.add (s);
        // Counts songs that were found but cannot be streamed. Ids that did not resolve are not
        // part of it: 5 ids, 4 songs found and 3 of them playable give dropped 1.
        const auto dropped = resolved.size() - playable.size();
        itemsLog ("[TBPlay] queue ids=" + juce::String (n) + " resolved=" + juce::String (resolved.size()) + " dropped=" + juce::String (dropped));
        // Logs for each dropped song whether it has a url and how many audio variants it lists; -1
        // means that the attribute is not an array, as opposed to an empty list.
        for (const auto& s : resolved)
            if (! isCloudPlayable (s))
            {
                const auto attrs = rawAttr (s);
                const auto variants = attrs["audioVariants"];
                itemsLog ("[TBPlay] drop id=" + amSongId (s) + " title=" + songTitle (s) + " url=" + juce::String (text (attrs, "url").isNotEmpty() ? 1 : 0)
                         + " variants=" + juce::String (variants.isArray() ? variants.size() : -1));
            }
        if (playable.isEmpty())
            return fail (playError (6, juce::CharPointer_UTF8 ("local file only \xe2\x80\x94 nothing playable via Apple Music streaming")).description());

        // startIndex counts in the caller's id list, but songs may have dropped out since, so the
        // song is searched by id. With ids a, b, c, d, a dropped and startIndex 1, the clamped
        // index 1 would be c, while the search finds b at 0. The clamped value remains when the
        // wanted song itself is gone. The comparison uses the table's song because a library id
        // may have resolved to a catalog song with a different id.
        const int wanted = startIndex >= 0 && startIndex < n ? startIndex : 0;
        int startAt = juce::jlimit (0, playable.size() - 1, wanted);
        if (auto it = table.find (ids[wanted]); it != table.end())
            for (int i = 0; i < playable.size(); ++i)
                if (amSongId (playable[i]) == amSongId (it->second)) { startAt = i; break; }

        libraryArtworkOverrides (playable, [=] (ArtMap overrides)
        {
            // Titles and artwork are remembered even if the request has been overtaken, since they
            // describe the songs and not the queue. The check below guards everything that belongs
            // to the current queue.
            for (const auto& s : playable)
                AMArtTitleIndex::shared().remember (songTitle (s), songArtist (s), artworkFor (s, overrides));
            if (! AMPlaybackCoordinator::shared.isCurrent (requestId))
                return box->deliverValue (itemsOk());

            auto& cache = AMQueueInfoCache::shared();
            cache.stationContext.reset();
            cache.inserted.clear();
            cache.lastQueued = recordOf (playable[startAt], overrides);

            auto& player = amPlayer();
            player.pause();
            std::vector<AMQueueItem> items;
            for (const auto& s : playable)
                items.push_back (queueItemOf (s, overrides));
            player.setQueue (items, startAt);
            // 1 turns shuffling on and 0 turns it off; any other value leaves the player's mode as
            // it is.
            if (shuffle == 1) player.setShuffleMode (AMShuffle::songs);
            else if (shuffle == 0) player.setShuffleMode (AMShuffle::off);

            const auto success = object ({ { "ok", true }, { "queueCount", playable.size() }, { "dropped", dropped } });
            startPlayingTolerantly (requestId, true, [=] (AMStartResult s)
            {
                if (s.error)
                    return fail (s.error->description);
                if (s.started && AMPlaybackCoordinator::shared.isCurrent (requestId))
                {
                    // The cache is built from the entries the player reports, because only they
                    // carry the entry ids. An empty list is not stored.
                    const auto entries = amPlayer().entries();
                    if (! entries.empty())
                        AMQueueInfoCache::shared().remember (buildCache (entries, playable, overrides));
                    // A different number of entries than songs suggests that the player has not
                    // finished its queue, so it is read once more later. The cache is rebuilt only
                    // if the request is still current and the number has changed since the first
                    // look.
                    if (entries.size() != (size_t) playable.size())
                        amScheduler().after (900, [=]
                        {
                            if (! AMPlaybackCoordinator::shared.isCurrent (requestId))
                                return;
                            const auto now = amPlayer().entries();
                            if (! now.empty() && now.size() != entries.size())
                                AMQueueInfoCache::shared().remember (buildCache (now, playable, overrides));
                        });
                }
                box->deliverValue (success);
            });
        });
    });
}

// Adds songs to the existing queue. It takes no request id and does not pause or start the player,
// so what is playing continues. An id list that is unusable, resolves to nothing or holds only
// local files is answered with an error before the player is touched.
void insertIntoQueue (const juce::String& idsJson, int position, BoxPtr box)
{
    auto fail = [box] (const juce::String& description)
    {
        itemsLog ("[TBPlay] insert fail err=" + description);
        box->deliverValue (itemsFailure (description));
    };
    const auto parsedIds = parseSongIds (idsJson);
    if (auto* e = std::get_if<ApiError> (&parsedIds))
        return fail (e->description());
    const auto ids = std::get<juce::StringArray> (parsedIds);

    resolveSongIds (ids, [=] (juce::Array<juce::var> resolved, std::map<juce::String, juce::var>)
    {
        if (resolved.isEmpty())
            return fail (playError (4, juce::CharPointer_UTF8 ("no playable tracks found \xe2\x80\x94 likely local files (no cloud identifier)")).description());
        juce::Array<juce::var> playable;
        for (const auto& s : resolved)
            if (isCloudPlayable (s))
                playable.add (s);
        itemsLog ("[TBPlay] insert ids=" + juce::String (ids.size()) + " resolved=" + juce::String (resolved.size())
                 + " dropped=" + juce::String (resolved.size() - playable.size()));
        if (playable.isEmpty())
            return fail (playError (6, juce::CharPointer_UTF8 ("local file \xe2\x80\x94 not playable via Apple Music streaming")).description());

        libraryArtworkOverrides (playable, [=] (ArtMap overrides)
        {
            std::vector<AMQueueItem> items;
            for (const auto& s : playable)
            {
                // Inserted songs are appended to the list of earlier insertions, which stays until
                // a new queue or station clears it. lastQueued is not changed, since it describes
                // the item that was played.
                AMQueueInfoCache::shared().inserted.push_back (recordOf (s, overrides));
                items.push_back (queueItemOf (s, overrides));
            }
            // Position 0 means directly after the current entry, and any other value appends at
            // the end.
            amPlayer().insert (items, position == 0 ? AMInsertPosition::afterCurrentEntry : AMInsertPosition::tail,
                               [=] (std::optional<AMPlayerError> err)
            {
                if (err)
                    return fail (err->description);
                // Here queueCount is the length of the whole queue after the insertion, unlike in
                // playQueue, where it is the number of songs handed over.
                box->deliverValue (object ({ { "ok", true }, { "queueCount", (int) amPlayer().entries().size() } }));
            });
        });
    });
}
} // namespace korvo::applemusic
