// The user's library: sections, the recently added feed and the album tracks it needs.
#include "Online/AppleMusicArtwork.h"
#include "Online/MusicKitInternal.h"
#include "Utils/SafeFileIO.h"

#include <set>

using namespace korvo::applemusic;
using namespace korvo::applemusic::jobs;

namespace korvo::applemusic
{
namespace
{
// Reads the tracks nested in an album resource at relationships.tracks, the part that a request
// with include=tracks fills. A missing level falls back to an empty var on the way down, so an
// album fetched without that include is expected to give no tracks.
juce::Array<juce::var> tracksOf (const juce::var& album)
{
    return rawItems (rawObj (rawObj (album.getProperty ("relationships", {})).getProperty ("tracks", {})));
}

// Two places can show that a library item exists in the catalog: a catalogId in its playParams, or
// a non-empty relationships.catalog list. The second one depends on the request having asked for
// include=catalog, so a caller that drops that parameter loses half of this test.
bool hasCatalogLink (const juce::var& resource)
{
    if (text (rawObj (rawAttr (resource).getProperty ("playParams", {})), "catalogId").isNotEmpty())
        return true;
    return ! rawItems (rawObj (rawObj (resource.getProperty ("relationships", {})).getProperty ("catalog", {}))).isEmpty();
}
} // namespace

bool looksLikeLocalUpload (const juce::var& item)
{
    // Works on the encoded item (kind, artist, genre), not on the raw resource, so rawItemJson has
    // to run first. Playlists and other kinds are never judged local here.
    const auto kind = text (item, "kind");
    if (kind != "album" && kind != "song")
        return false;
    if (text (item, "artist").isEmpty())
        return true;
    // The missing genre counts for albums only: a song with an artist and no genre passes, an
    // album with an artist and no genre does not.
    return kind == "album" && text (item, "genre").isEmpty();
}

// Hands over the album's tracks as JSON text. A failed request or an answer without items gives an
// empty string, while an album that was found but has no tracks gives the JSON of an empty array.
void fetchLibraryAlbumTracksSingleJson (const WebApiConfig& cfg, const juce::String& albumId, std::function<void (juce::String)> then)
{
    provider().request (cfg, "me/library/albums/" + encodePathSegment (albumId), { { "include", "tracks" } }, "GET", std::nullopt,
                                        [then] (const WebResponse& r)
    {
        if (! r.isSuccess())
            return then ({});
        const auto items = rawItems (parseBody (r.data));
        if (items.isEmpty())
            return then ({});
        then (jsonString (juce::var (tracksOf (items.getFirst()))));
    });
}

void fetchLibraryAlbumTracksBulk (const WebApiConfig& cfg, juce::StringArray albumIds, std::function<void (AlbumTracks)> then)
{
    // Without ids there is nothing to ask for, so the empty map is handed over at once and no
    // request is sent.
    if (albumIds.isEmpty())
        return then ({});
    provider().request (cfg, "me/library/albums", { { "ids[l.albums]", albumIds.joinIntoString (",") }, { "include", "tracks" } },
                                        "GET", std::nullopt, [cfg, albumIds, then] (const WebResponse& r)
    {
        auto map = std::make_shared<AlbumTracks>();
        // A failed bulk request is not reported. It leaves the map empty, so each id counts as
        // missing below and gets its own request. Albums that came back without tracks are left
        // out of the map for the same reason.
        if (r.isSuccess())
            for (const auto& album : rawItems (parseBody (r.data)))
                if (auto id = text (album, "id"), tracks = juce::String(); id.isNotEmpty())
                    if (auto t = tracksOf (album); ! t.isEmpty())
                        (*map)[id] = t;
        // With three ids asked and tracks received for two of them, one id lands here and one
        // single lookup follows. With none missing, the map is handed over directly.
        juce::StringArray missing;
        for (const auto& id : albumIds)
            if (map->count (id) == 0)
                missing.add (id);
        if (missing.isEmpty())
            return then (*map);
        // Bounded like the artwork lookups: a page of 25 albums never fires 25 requests at once.
        auto left = std::make_shared<int> (missing.size());
        // The map and the countdown are shared by all the lookups through shared_ptr, because this
        // function has returned long before the last one answers. Neither carries a lock, so the
        // callbacks must not run at the same time.
        for (const auto& id : missing)
            runInLookupSlot ([cfg, id, map, left, then] (std::function<void()> release)
            {
                fetchLibraryAlbumTracksSingleJson (cfg, id, [id, map, left, then, release] (juce::String json)
                {
                    // Called before the answer is looked at, so the slot is given back for empty
                    // and unreadable answers as well.
                    release();
                    juce::var parsed;
                    juce::String unread;
                    if (json.isNotEmpty() && ! korvo::safeio::parseBoundedJson (json, parsed, unread, {}))
                        juce::Logger::writeToLog ("[AppleMusic] tracks of library album " + id + " not read: " + unread);
                    if (parsed.isArray() && parsed.size() > 0)
                    {
                        // One entry that is not an object rejects the whole list. The album then
                        // stays out of the map, and recentlyAdded shows it as a plain album
                        // instead of judging it by its tracks.
                        bool allObjects = true;
                        for (const auto& t : *parsed.getArray())
                            allObjects = allObjects && t.getDynamicObject() != nullptr;
                        if (allObjects)
                            (*map)[id] = *parsed.getArray();
                    }
                    // Counted down on failures too: `then` runs from the last callback, whichever
                    // that is, so a path that skipped this line would leave the caller waiting
                    // forever.
                    if (--*left == 0)
                        then (*map);
                });
            });
    });
}
} // namespace korvo::applemusic

namespace
{
// The common answer shape for a section page. Callers pass nextOffset as the old offset plus the
// number of rows the service returned, not the number shown: 48 rows from offset 0 of which 20
// survive the filter give nextOffset 48, so the filtered rows are not fetched again.
juce::var page (const char* key, juce::Array<juce::var> items, bool exhausted, int nextOffset)
{
    return object ({ { key, items }, { "exhausted", exhausted }, { "nextOffset", nextOffset } });
}

juce::Array<juce::var> firstN (const juce::Array<juce::var>& items, int n)
{
    // Copies the list but not the items: a var holding a DynamicObject is a counted reference, so
    // a property set through the result is also seen through the source list.
    juce::Array<juce::var> out;
    for (int i = 0; i < std::min (n, items.size()); ++i)
        out.add (items[i]);
    return out;
}

void fillFromMap (juce::Array<juce::var>& items, const ArtMap& map, const std::function<juce::String (const juce::var&)>& key)
{
    // Fills gaps only, an item that already has an artworkUrl keeps it. The key function must
    // build the same text the lookup used as its map key, otherwise nothing matches and the item
    // stays without artwork.
    for (auto& item : items)
        if (text (item, "artworkUrl").isEmpty())
            if (auto it = map.find (key (item)); it != map.end() && item.getDynamicObject() != nullptr)
                item.getDynamicObject()->setProperty ("artworkUrl", it->second);
}

// Playlists without web artwork get the playlist lookup's URL.
void playlistArtwork (juce::Array<juce::var> playlists, std::function<void (juce::Array<juce::var>)> then)
{
    // The test is for a URL starting with http, not for an empty one, so a playlist with some
    // other kind of artwork address is looked up as well. If the lookup finds nothing, that
    // playlist keeps the value it had.
    std::vector<std::array<juce::String, 3>> triples;
    for (const auto& p : playlists)
        if (! text (p, "artworkUrl").startsWith ("http"))
            triples.push_back ({ text (p, "id"), text (p, "title"), text (p, "curator") });
    if (triples.empty())
        return then (playlists);
    catalogArtworkForPlaylists (std::move (triples), [playlists, then] (ArtMap found) mutable
    {
        // Results are matched by playlist id, not by position, since only some of the playlists
        // were sent to the lookup.
        for (auto& p : playlists)
            if (auto it = found.find (text (p, "id")); it != found.end() && p.getDynamicObject() != nullptr)
                p.getDynamicObject()->setProperty ("artworkUrl", it->second);
        then (playlists);
    });
}

void recentlyAdded (BoxPtr box, WebApiConfig cfg, int limit, int offset)
{
    // The page size really requested is kept, because the end of the feed is judged against it.
    // With limit 50 the request asks for 25, and 25 rows back mean there may be more; compared
    // with 50, that full page would look like the last one.
    const int asked = std::min (limit, 25);
    provider().request (cfg, "me/library/recently-added", { { "limit", juce::String (asked) }, { "offset", juce::String (offset) } }, "GET",
                        std::nullopt, [box, cfg, asked, offset] (const WebResponse& r)
    {
        // A transport error goes out through deliverError, but a plain HTTP failure is answered as
        // a value that carries an error text, so the receiver has to check for both.
        if (r.error)
            return box->deliverError (*r.error);
        if (! r.isSuccess())
            return box->deliverValue (object ({ { "error", "HTTP " + juce::String (r.status) } }));
        const auto items = rawItems (parseBody (r.data));
        // Only albums need their tracks: the number of tracks decides below whether an entry is
        // shown as an album or as a song. The ids come from the raw items, and the same raw id is
        // used to find the tracks again.
        juce::StringArray albumIds;
        for (const auto& i : items)
            if (const auto t = text (i, "type"); t == "library-albums" || t == "albums")
                albumIds.add (text (i, "id"));
        fetchLibraryAlbumTracksBulk (cfg, albumIds, [box, items, asked, offset] (AlbumTracks tracks)
        {
            juce::Array<juce::var> albums, playlists, songs;
            for (const auto& i : items)
            {
                const auto type = text (i, "type");
                // An album known to have exactly one track is listed as that song. The `continue`
                // also applies when the track turns out to be local, so the album does not come
                // back as an album entry. Two or more tracks, or none known, fall through to the
                // normal handling.
                if (type == "library-albums" || type == "albums")
                    if (auto it = tracks.find (text (i, "id")); it != tracks.end() && it->second.size() == 1)
                    {
                        auto single = rawItemJson (it->second.getFirst());
                        if (! looksLikeLocalUpload (single) && ! isLocalEntry (single))
                            songs.add (single);
                        continue;
                    }
                auto item = rawItemJson (i);
                if (looksLikeLocalUpload (item))
                    continue;
                // Albums are kept only with a url and songs only when they are not local entries.
                // Anything that fits none of the three branches is left out, yet it still counts
                // towards nextOffset.
                const auto kind = text (item, "kind");
                if (kind == "album" && text (item, "url").isNotEmpty())
                    albums.add (item);
                else if (kind == "playlist")
                    playlists.add (item);
                else if (kind == "song" && ! isLocalEntry (item))
                    songs.add (item);
            }
            std::vector<std::pair<juce::String, juce::String>> pairs;
            // One set serves both lists, so an album and a song from that album with the same
            // artist and album name cause a single lookup. The two calls differ in where the album
            // name sits: "title" for albums, "album" for songs.
            std::set<juce::String> seen;
            auto collect = [&] (const juce::Array<juce::var>& list, const char* nameKey)
            {
                for (const auto& o : list)
                {
                    const auto artist = text (o, "artist"), name = text (o, nameKey);
                    if (text (o, "artworkUrl").isEmpty() && name.isNotEmpty() && seen.insert (artist + "|" + name).second)
                        pairs.emplace_back (artist, name);
                }
            };
            collect (albums, "title");
            collect (songs, "album");
            // The raw row count is captured here because the three lists no longer tell it. The
            // two artwork lookups run one after the other, and the box is answered once, at the
            // end of the chain.
            itunesArtworkForAlbums (std::move (pairs), [box, albums, playlists, songs, count = items.size(), asked, offset] (ArtMap found)
            {
                auto a = applyingArtworkOverrides (albums, found, "title");
                auto s = applyingArtworkOverrides (songs, found, "album");
                playlistArtwork (playlists, [box, a, s, count, asked, offset] (juce::Array<juce::var> p)
                {
                    box->deliverValue (object ({ { "albums", a }, { "playlists", p }, { "songs", s }, { "exhausted", count < asked },
                                                 { "nextOffset", offset + count } }));
                });
            });
        });
    });
}

// Fetches one page of a section and answers in the shape built by `page`, except for "added",
// which has its own feed and its own answer with three lists. A section name that is not
// recognised is treated as songs.
void librarySection (BoxPtr box, WebApiConfig cfg, juce::String section, int limit, int offset)
{
    if (section == "added")
        return recentlyAdded (box, cfg, limit, offset);
    // The web API has no sort orders for the library: every section comes in its default order.
    struct Kind { const char* path; int factor; };
    // Factor 2 marks the sections that are filtered after the fetch. Albums and songs ask for
    // twice the limit, so limit 24 requests 48 rows and up to half of them can be dropped while
    // the page still fills.
    const Kind kind = section == "artists" ? Kind { "me/library/artists", 1 }
                    : section == "videos" ? Kind { "me/library/music-videos", 1 }
                    : section == "albums" ? Kind { "me/library/albums", 2 }
                    : section == "playlists" ? Kind { "me/library/playlists", 1 }
                                             : Kind { "me/library/songs", 2 };
    Query q { { "limit", juce::String (limit * kind.factor) }, { "offset", juce::String (offset) } };
    if (kind.factor == 2)
        q.emplace_back ("include", "catalog"); // tells catalog items from uploads
    provider().request (cfg, kind.path, q, "GET", std::nullopt, [box, section, limit, offset] (const WebResponse& r)
    {
        if (auto e = typedFailure (r))
            return box->deliverError (*e);
        const auto fetched = rawItems (parseBody (r.data));
        const int count = fetched.size();
        if (section == "artists" || section == "videos")
        {
            const bool artists = section == "artists";
            juce::Array<juce::var> items;
            for (const auto& f : fetched)
                items.add (artists ? artistJson (f) : musicVideoJson (f));
            auto shown = firstN (items, limit);
            // The key depends on the section: artists are matched by title alone, videos by
            // "artist|title". The lambda is mutable because it writes into its own captured list.
            auto fill = [box, shown, artists, limit, count, offset] (ArtMap found) mutable
            {
                fillFromMap (shown, found, [artists] (const juce::var& i) { return artists ? text (i, "title") : text (i, "artist") + "|" + text (i, "title"); });
                box->deliverValue (page (artists ? "artists" : "videos", shown, count < limit, offset + count));
            };
            return artists ? itunesArtistArtworks (shown, fill) : itunesMvArtworks (shown, fill);
        }
        if (section == "playlists")
        {
            juce::Array<juce::var> items;
            for (const auto& f : fetched)
                items.add (playlistJson (f));
            return playlistArtwork (firstN (items, limit), [box, limit, count, offset] (juce::Array<juce::var> p)
            {
                box->deliverValue (page ("playlists", p, count < limit, offset + count));
            });
        }
        if (section == "albums")
        {
            // An album is dropped when its id starts with "i." or it has no artist. What remains
            // needs one sign of the catalog: a url, a catalog-shaped id or a catalog link.
            juce::Array<juce::var> kept;
            for (const auto& a : fetched)
            {
                const auto attr = rawAttr (a);
                const auto id = text (a, "id");
                if (id.startsWith ("i.") || text (attr, "artistName").isEmpty())
                    continue;
                if (text (attr, "url").isNotEmpty() || isCatalogShapedId (id) || hasCatalogLink (a))
                    kept.add (a);
            }
            // Only albums without artwork of their own go to the lookup. With no such album the
            // call is still made with an empty list, because its callback is what delivers the
            // page.
            std::vector<std::pair<juce::String, juce::String>> pairs;
            for (const auto& a : kept)
                if (artworkUrl (a).isEmpty())
                    pairs.emplace_back (text (rawAttr (a), "artistName"), text (rawAttr (a), "name"));
            return itunesArtworkForAlbums (std::move (pairs), [box, kept, limit, count, offset] (ArtMap found)
            {
                juce::Array<juce::var> albums;
                for (const auto& a : kept)
                {
                    // The lookup's map is keyed "artist|name", so the text has to be put together
                    // from the same two raw attributes that went into the pairs.
                    auto it = found.find (text (rawAttr (a), "artistName") + "|" + text (rawAttr (a), "name"));
                    albums.add (albumJson (a, it != found.end() ? std::optional<juce::String> (it->second) : std::nullopt));
                }
                box->deliverValue (page ("albums", firstN (albums, limit), kept.size() < limit, offset + count));
            });
        }
        // Songs: every library id here has the "i." form, so catalog items are told by their link.
        juce::Array<juce::var> kept;
        // The filter needs both tests: the link shows that the song is known to the catalog, and
        // isCloudPlayable decides whether it can be streamed.
        for (const auto& s : fetched)
            if (hasCatalogLink (s) && isCloudPlayable (s))
                kept.add (s);
        const auto shown = firstN (kept, limit);
        libraryArtworkOverrides (shown, [box, shown, limit, count, offset] (ArtMap found)
        {
            juce::Array<juce::var> songs;
            for (const auto& s : shown)
            {
                auto it = found.find (text (s, "id"));
                songs.add (trackJson (s, it != found.end() ? std::optional<juce::String> (it->second) : std::nullopt));
            }
            // The end of the section is judged by raw rows against the doubled request: at limit
            // 24, 40 rows mean the end because 48 were asked for, however many passed the filter.
            box->deliverValue (page ("songs", songs, count < 2 * limit, offset + count));
        });
    });
}

// A non-empty JSON array of texts, as song references; nothing when it is not one (`refusal`
// as parseIdList gives it).
std::optional<juce::Array<juce::var>> songReferences (const juce::String& idsJson, juce::String& refusal)
{
    const auto ids = parseIdList (idsJson, refusal);
    if (! ids || ids->isEmpty())
        return std::nullopt;
    juce::Array<juce::var> refs;
    for (const auto& id : *ids)
        refs.add (object ({ { "id", id }, { "type", "songs" } }));
    return refs;
}

// Edits report failure as a value with ok=false and an error text, not through deliverError. On
// success the body of the response is ignored and the answer prepared by the caller goes out, so a
// trackCount is the number of tracks sent, not one confirmed by the service.
void answerEdit (BoxPtr box, const WebResponse& r, juce::var okAnswer)
{
    if (r.error)
        return box->deliverValue (object ({ { "ok", false }, { "error", r.error->description() } }));
    if (! r.isSuccess())
    {
        // The body is added because the status alone rarely says what was refused. It is cut to
        // 1000 characters so that a long error page does not travel to the caller in full.
        auto body = juce::String::fromUTF8 (static_cast<const char*> (r.data.getData()), (int) r.data.getSize());
        return box->deliverValue (object ({ { "ok", false }, { "error", "HTTP " + juce::String (r.status) + " " + body.substring (0, 1000) } }));
    }
    box->deliverValue (okAnswer);
}

void sendEdit (BoxPtr box, const WebApiConfig& cfg, const juce::String& path, const Query& query, std::optional<juce::var> body, juce::var okAnswer)
{
    // Without a body the request carries no bytes at all, which is how the add-to-library call
    // works: it says everything in its query. The byte count comes from the UTF-8 form, because
    // the character count would cut off names with non-ASCII letters.
    std::optional<juce::MemoryBlock> bytes;
    if (body)
    {
        const auto json = jsonString (*body);
        bytes = juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8());
    }
    provider().request (cfg, path, query, "POST", std::move (bytes), [box, okAnswer] (const WebResponse& r) { answerEdit (box, r, okAnswer); });
}

// Adds the parser's reason in brackets, or nothing when there is none, so messages do not end in
// an empty pair of brackets.
juce::String withReason (const juce::String& refusal) { return refusal.isNotEmpty() ? " (" + refusal + ")" : juce::String(); }

juce::var argumentError (const juce::String& message)
{
    return object ({ { "ok", false }, { "error", ApiError { "TBMusicKit", 3, message }.description() } });
}
} // namespace

extern "C" void TBMusicKitLibrary (const char* section, int32_t limit, int32_t offset, const char* sort, TBMusicKitCallback cb, void* ctx)
{
    // A limit below 1 becomes 24 and a negative offset becomes 0 before the job starts, so
    // librarySection can multiply and add them without checking their sign.
    MusicKitProvider::startJob (cb, ctx, [section = argText (section), limit = limit < 1 ? 24 : (int) limit, offset = offset < 0 ? 0 : (int) offset]
                                (BoxPtr box, const WebApiConfig& cfg) { librarySection (box, cfg, section, limit, offset); });
    (void) sort;
}

extern "C" void TBMusicKitAddToPlaylist (const char* playlistId, const char* idsJson, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [id = argText (playlistId), ids = argText (idsJson)] (BoxPtr box, const WebApiConfig& cfg)
    {
        juce::String refusal;
        const auto refs = songReferences (ids, refusal);
        // Checked inside the job so that the refusal reaches the caller through the same box and
        // in the same ok/error shape as a failed request.
        if (id.isEmpty() || ! refs)
            return box->deliverValue (argumentError ("playlistId/ids required" + withReason (refusal)));
        sendEdit (box, cfg, "me/library/playlists/" + encodePathSegment (id) + "/tracks", {}, object ({ { "tracks", *refs } }),
                  object ({ { "ok", true }, { "trackCount", refs->size() } }));
    });
}

extern "C" void TBMusicKitAddToLibrary (const char* type, const char* ids, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [type = argText (type), ids = argText (ids)] (BoxPtr box, const WebApiConfig& cfg)
    {
        // The type becomes part of the parameter name: type "songs" with ids "1,2" sends
        // ids[songs]=1,2. Here ids is passed on as it came, not parsed as a JSON array as in the
        // playlist calls.
        sendEdit (box, cfg, "me/library", { { "ids[" + type + "]", ids } }, std::nullopt, object ({ { "ok", true } }));
    });
}

extern "C" void TBMusicKitCreatePlaylist (const char* name, const char* description, const char* idsJson, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [name = argText (name), description = argText (description), ids = argText (idsJson)]
                                (BoxPtr box, const WebApiConfig& cfg)
    {
        juce::String refusal;
        const auto refs = songReferences (ids, refusal);
        if (! refs)
            return box->deliverValue (argumentError ("ids must be a non-empty JSON array" + withReason (refusal)));
        // An empty name gets a default title, and an empty description is left out of the
        // attributes instead of being sent as empty text.
        auto attributes = object ({ { "name", name.isEmpty() ? juce::String ("KorvoPlayer Playlist") : name } });
        if (description.isNotEmpty())
            attributes.getDynamicObject()->setProperty ("description", description);
        const auto body = object ({ { "attributes", attributes }, { "relationships", object ({ { "tracks", object ({ { "data", *refs } }) } }) } });
        sendEdit (box, cfg, "me/library/playlists", {}, body, object ({ { "ok", true }, { "trackCount", refs->size() } }));
    });
}

extern "C" void TBMusicKitLibrarySearch (const char* term, int32_t limit, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [term = argText (term), limit] (BoxPtr box, const WebApiConfig& cfg)
    {
        struct Kind { const char* key; const char* type; std::function<juce::var (const juce::var&)> encode; };
        // One table drives both the request and the answer: `type` is the name used in the query
        // and in the results, `key` is the name the caller sees. It is static, so answerFrom can
        // use it from the late callback without capturing it.
        static const std::vector<Kind> kinds { { "songs", "library-songs", [] (const juce::var& v) { return trackJson (v); } },
                                               { "albums", "library-albums", [] (const juce::var& v) { return albumJson (v); } },
                                               { "artists", "library-artists", artistJson },
                                               { "playlists", "library-playlists", playlistJson },
                                               { "videos", "library-music-videos", musicVideoJson } };
        auto answerFrom = [] (const juce::var& doc)
        {
            // Each key is always present, with an empty array when the results have no such group,
            // so the receiver need not test for missing keys.
            auto answer = object();
            for (const auto& k : kinds)
            {
                juce::Array<juce::var> items;
                for (const auto& r : rawItems (rawObj (rawObj (doc.getProperty ("results", {})).getProperty (k.type, {}))))
                    items.add (k.encode (r));
                answer.getDynamicObject()->setProperty (k.key, items);
            }
            return answer;
        };
        // An empty term sends no request. It runs an empty document through the same encoder, so
        // the answer has the usual five empty lists.
        if (term.isEmpty())
            return box->deliverValue (answerFrom (object()));
        juce::StringArray types;
        for (const auto& k : kinds)
            types.add (k.type);
        Query q { { "term", term }, { "types", types.joinIntoString (",") } };
        // A limit below 1 is left out of the query, which leaves the page size to the service.
        if (limit >= 1)
            q.emplace_back ("limit", juce::String (limit));
        provider().request (cfg, "me/library/search", q, "GET", std::nullopt, [box, answerFrom] (const WebResponse& r)
        {
            if (auto e = typedFailure (r))
                return box->deliverError (*e);
            box->deliverValue (answerFrom (parseBody (r.data)));
        });
    });
}
