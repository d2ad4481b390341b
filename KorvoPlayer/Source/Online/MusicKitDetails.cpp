// Song, video, station, curator and label details; recommendations, history and ratings.
#include "Online/MusicKitInternal.h"

using namespace korvo::applemusic;
using namespace korvo::applemusic::jobs;

namespace
{
// One catalog resource, then its relationships in one more request.
void catalogItemWith (BoxPtr box, const WebApiConfig& cfg, const juce::String& type, const juce::String& id, const char* notFound,
                      const juce::String& include, bool loadFailureIsError, std::function<void (const juce::var& item, std::optional<juce::var> loaded)> then)
{
    // The storefront comes first because it is part of each catalog path. The nested callbacks
    // capture by value, so nothing they use lives on this function's stack, however late the
    // answers arrive.
    provider().storefront (cfg, [box, cfg, type, id, notFound, include, loadFailureIsError, then] (const juce::String& sf)
    {
        // With storefront "us", type "songs" and id "123" this gives "catalog/us/songs/123"; both
        // requests below use the same path.
        const auto path = "catalog/" + encodePathSegment (sf) + "/" + type + "/" + encodePathSegment (id);
        // Passing true makes typedFirst end the job itself on a request error or on a bad status
        // other than 404, so this callback is not run then. A 404 and an empty answer both arrive
        // as a void item.
        typedFirst (cfg, path, {}, true, box, [box, cfg, path, notFound, include, loadFailureIsError, then] (juce::var item)
        {
            // A missing resource goes out as a value with an "error" key, while failed requests go
            // through deliverError.
            if (item.isVoid())
                return box->deliverValue (object ({ { "error", notFound } }));
            // With nothing to include, one request is enough; `then` gets no loaded item and has
            // to work from its first argument.
            if (include.isEmpty())
                return then (item, std::nullopt);
            provider().request (cfg, path, { { "include", include } }, "GET", std::nullopt, [box, item, loadFailureIsError, then] (const WebResponse& r)
            {
                auto failure = typedFailure (r);
                // The body is parsed only when the request succeeded, so error documents are not
                // searched for items.
                auto items = failure ? juce::Array<juce::var>() : rawItems (parseBody (r.data));
                if (failure || items.isEmpty())
                {
                    // Song and video details dereference `loaded` unchecked and depend on this
                    // branch: with a non-empty include and loadFailureIsError set, `then` runs
                    // only with a loaded item. A successful but empty answer has no failure to
                    // pass on, so a 404 error is built for it.
                    if (loadFailureIsError)
                        return box->deliverError (failure ? *failure : ApiError { "MusicKit.MusicDataRequest.Error", 404, "the item could not be loaded" });
                    // The item from the first request is still good, so the caller gets it without
                    // relationships and must test `loaded`.
                    return then (item, std::nullopt);
                }
                then (item, items.getFirst());
            });
        });
    });
}

juce::Array<juce::var> related (const juce::var& item, const char* name, std::function<juce::var (const juce::var&)> encode)
{
    return encodeAll (relationshipItems (item, "relationships", name), std::move (encode));
}
} // namespace

extern "C"
{
void TBMusicKitSongDetail (const char* songId, TBMusicKitCallback cb, void* ctx)
{
    // argText copies the text into a juce::String before the job starts, so the job does not
    // depend on the caller's buffer. A null pointer becomes an empty id.
    MusicKitProvider::startJob (cb, ctx, [id = argText (songId)] (BoxPtr box, const WebApiConfig& cfg)
    {
        catalogItemWith (box, cfg, "songs", id, "song not found", "albums,artists,genres", true, [box] (const juce::var&, std::optional<juce::var> song)
        {
            auto answer = trackJson (*song);
            // `o` refers to the object that `answer` holds, so properties set through it appear in
            // the delivered answer. trackJson must return an object var, since getDynamicObject
            // gives null for other kinds.
            auto& o = *answer.getDynamicObject();
            o.setProperty ("genre", rawGenres (rawAttr (*song)));
            o.setProperty ("albums", related (*song, "albums", [] (const juce::var& v) { return albumJson (v); }));
            o.setProperty ("artists", related (*song, "artists", artistJson));
            box->deliverValue (answer);
        });
    });
}

void TBMusicKitMusicVideoDetail (const char* videoId, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [id = argText (videoId)] (BoxPtr box, const WebApiConfig& cfg)
    {
        catalogItemWith (box, cfg, "music-videos", id, "music video not found", "albums,artists", true, [box] (const juce::var&, std::optional<juce::var> video)
        {
            auto answer = musicVideoJson (*video);
            answer.getDynamicObject()->setProperty ("albums", related (*video, "albums", [] (const juce::var& v) { return albumJson (v); }));
            answer.getDynamicObject()->setProperty ("artists", related (*video, "artists", artistJson));
            box->deliverValue (answer);
        });
    });
}

void TBMusicKitStationDetail (const char* stationId, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [id = argText (stationId)] (BoxPtr box, const WebApiConfig& cfg)
    {
        // The empty include limits this to one request, which is why the callback reads the first
        // argument and ignores the second.
        catalogItemWith (box, cfg, "stations", id, "station not found", {}, true, [box] (const juce::var& station, std::optional<juce::var>)
        {
            box->deliverValue (object ({ { "station", stationJson (station) } }));
        });
    });
}

void TBMusicKitCuratorDetail (const char* idIn, const char* kindIn, TBMusicKitCallback cb, void* ctx)
{
    // The comparison is exact and case-sensitive: a null, empty or unknown kind is handled as a
    // curator.
    MusicKitProvider::startJob (cb, ctx, [id = argText (idIn), show = argText (kindIn) == "radioshow"] (BoxPtr box, const WebApiConfig& cfg)
    {
        // A radio show answers without its playlists when they cannot be loaded; a curator fails.
        catalogItemWith (box, cfg, show ? "apple-curators" : "curators", id, show ? "radio show not found" : "curator not found", "playlists", ! show,
                         [box, show] (const juce::var& item, std::optional<juce::var> loaded)
        {
            // `loaded` can be empty only for a radio show, because a curator's failed load has
            // already ended the job. The fields then come from the first answer.
            const auto& source = loaded ? *loaded : item;
            const auto attr = rawAttr (source);
            // An empty "playlists" for a radio show can mean that it has none or that they could
            // not be loaded; the answer does not tell the two apart.
            box->deliverValue (object ({ { "id", text (source, "id") }, { "kind", show ? "radioshow" : "curator" }, { "title", text (attr, "name") },
                                         { "artist", show ? "Apple Music" : "Apple Music Curator" }, { "artworkUrl", artworkUrl (source) },
                                         { "url", text (attr, "url") },
                                         { "playlists", loaded ? related (*loaded, "playlists", playlistJson) : juce::Array<juce::var>() } }));
        });
    });
}

void TBMusicKitRecordLabelDetail (const char* labelId, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [id = argText (labelId)] (BoxPtr box, const WebApiConfig& cfg)
    {
        // The label and its relationships come in a single request, so there is no partial result
        // to handle, unlike in catalogItemWith.
        catalogGet (cfg, "/record-labels/" + encodePathSegment (id), { { "include", "albums,artists" } }, [box] (const WebResponse& r)
        {
            if (r.error)
                return box->deliverError (*r.error);
            const auto items = rawItems (parseBody (r.data));
            if (items.isEmpty())
                return box->deliverValue (object ({ { "error", "record label not found" } }));
            auto answer = rawItemJson (items.getFirst());
            answer.getDynamicObject()->setProperty ("albums", related (items.getFirst(), "albums", rawItemJson));
            answer.getDynamicObject()->setProperty ("artists", related (items.getFirst(), "artists", rawItemJson));
            box->deliverValue (answer);
        });
    });
}

void TBMusicKitRecommendations (int32_t limit, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [limit] (BoxPtr box, const WebApiConfig& cfg)
    {
        Query q;
        // A limit below 1 is left out of the query, yet the answer is still cut to 10 groups. A
        // limit of 25 is both sent and used as the cut.
        if (limit >= 1)
            q.emplace_back ("limit", juce::String (limit));
        provider().request (cfg, "me/recommendations", q, "GET", std::nullopt, [box, keep = limit >= 1 ? (int) limit : 10] (const WebResponse& r)
        {
            // Unlike a plain check of r.error, typedFailure also turns an error status into an
            // error, with the service's title in the message.
            if (auto e = typedFailure (r))
                return box->deliverError (*e);
            juce::Array<juce::var> groups;
            for (const auto& rec : rawItems (parseBody (r.data)))
            {
                if (groups.size() >= keep)
                    break;
                const auto attr = rawAttr (rec);
                auto title = text (rawObj (attr.getProperty ("title", {})), "stringForDisplay");
                juce::Array<juce::var> albums, playlists, stations;
                // Contents of mixed types are split into three lists. Order is kept within each
                // list but not across them: album A, playlist P, album B gives albums A, B and
                // playlists P. Other types are dropped.
                for (const auto& item : relationshipItems (rec, "relationships", "contents"))
                {
                    const auto type = text (item, "type");
                    if (type == "albums")
                        albums.add (albumJson (item));
                    else if (type == "playlists")
                        playlists.add (playlistJson (item));
                    else if (type == "stations")
                        stations.add (stationJson (item));
                }
                // A group is added even when its three lists are empty, and it counts towards
                // `keep`. Only the title has a fallback text; the reason may be empty.
                groups.add (object ({ { "title", title.isEmpty() ? juce::String ("For You") : title },
                                      { "reason", text (rawObj (attr.getProperty ("reason", {})), "stringForDisplay") },
                                      { "albums", albums }, { "playlists", playlists }, { "stations", stations } }));
            }
            box->deliverValue (object ({ { "groups", groups } }));
        });
    });
}

void TBMusicKitHistory (const char* kindIn, int32_t limit, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [kind = argText (kindIn), limit] (BoxPtr box, const WebApiConfig& cfg)
    {
        // Zero and negative limits become 10, so the caps below start from a positive number.
        const int n = limit > 0 ? limit : 10;
        // Heavy rotation is the default, so it also answers an empty or unknown kind.
        juce::String path = "me/history/heavy-rotation";
        Query q { { "limit", juce::String (std::min (n, 10)) } };
        if (kind == "recently-played-tracks")
        {
            path = "me/recent/played/tracks";
            // The query is replaced, not extended, so that only one limit is sent. A limit of 25
            // stays 25 here but becomes 10 for the other kinds.
            q = { { "limit", juce::String (std::min (n, 30)) } };
        }
        else if (kind == "recently-played-stations")
            path = "me/recent/radio-stations";
        else if (kind == "recently-played")
        {
            path = "me/recent/played";
            // This is appended so that the limit set above stays in the query.
            q.emplace_back ("with", "library");
        }
        provider().request (cfg, path, q, "GET", std::nullopt, [box] (const WebResponse& r)
        {
            if (r.error)
                return box->deliverError (*r.error);
            box->deliverValue (object ({ { "items", encodeAll (rawItems (parseBody (r.data)), rawItemJson) } }));
        });
    });
}

void TBMusicKitGetRatings (const char* typeIn, const char* idsJson, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [type = argText (typeIn), ids = argText (idsJson)] (BoxPtr box, const WebApiConfig& cfg)
    {
        juce::String refusal;
        const auto list = parseIdList (ids, refusal).value_or (juce::StringArray());
        // This test must precede the one for an empty list: value_or turns a missing list into an
        // empty one, and refused input would otherwise be answered as having no ratings.
        if (refusal.isNotEmpty())
            return box->deliverValue (object ({ { "ok", false }, { "error", refusal }, { "ratings", juce::Array<juce::var>() } }));
        // No ids means no request; the answer is given as finished JSON text.
        if (list.isEmpty())
            return box->deliver (R"({"ratings":[]})");
        // All ids travel in one request, joined by commas: "a" and "b" are sent as "a,b".
        provider().request (cfg, "me/ratings/" + encodePathSegment (type), { { "ids", list.joinIntoString (",") } }, "GET", std::nullopt,
                            [box] (const WebResponse& r)
        {
            if (r.error)
                return box->deliverError (*r.error);
            juce::Array<juce::var> ratings;
            for (const auto& item : rawItems (parseBody (r.data)))
            {
                const auto id = item.getProperty ("id", {});
                const auto value = rawAttr (item).getProperty ("value", {});
                // Entries without a text id or a whole-number value are skipped, so the result can
                // be shorter than the id list. Callers should match ratings by id, not by
                // position.
                if (id.isString() && (value.isInt() || value.isInt64()))
                    ratings.add (object ({ { "id", id }, { "value", value } }));
            }
            box->deliverValue (object ({ { "ratings", ratings } }));
        });
    });
}

void TBMusicKitSetRating (const char* typeIn, const char* idIn, int32_t value, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [type = argText (typeIn), id = argText (idIn), value] (BoxPtr box, const WebApiConfig& cfg)
    {
        const auto path = "me/ratings/" + encodePathSegment (type) + "/" + encodePathSegment (id);
        std::optional<juce::MemoryBlock> body;
        // Zero removes the rating: the body stays empty and the method becomes DELETE. Other
        // values are sent with PUT, where 1 gives type "ratings" and attributes with value 1.
        if (value != 0)
        {
            const auto json = jsonString (object ({ { "type", "ratings" }, { "attributes", object ({ { "value", (int) value } }) } }));
            // MemoryBlock copies the bytes, so `json` may end with this block. The byte count
            // leaves out the terminating null.
            body = juce::MemoryBlock (json.toRawUTF8(), json.getNumBytesAsUTF8());
        }
        provider().request (cfg, path, {}, value != 0 ? "PUT" : "DELETE", std::move (body), [box, value] (const WebResponse& r)
        {
            // Failures in this callback are delivered as values with "ok" false, not through
            // deliverError, so callers must look at "ok".
            if (r.error)
                return box->deliverValue (object ({ { "ok", false }, { "error", r.error->description() } }));
            // A removal counts as done only on 200 or 204; another status gives "ok" false without
            // an error text.
            if (value == 0)
                return box->deliverValue (object ({ { "ok", r.status == 200 || r.status == 204 }, { "value", 0 } }));
            if (r.isSuccess())
                return box->deliverValue (object ({ { "ok", true }, { "value", (int) value } }));
            // The response data has no guaranteed terminator, so its size is passed along. At most
            // 1000 characters of it go into the error.
            const auto text = juce::String::fromUTF8 (static_cast<const char*> (r.data.getData()), (int) r.data.getSize());
            box->deliverValue (object ({ { "ok", false }, { "error", "HTTP " + juce::String (r.status) + " " + text.substring (0, 1000) } }));
        });
    });
}
}
