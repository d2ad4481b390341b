// The catalog exports: status, storefront, offer, search, suggestions, charts, genres, album detail.
#include "Online/AppleMusicArtwork.h"
#include "Online/MusicKitInternal.h"

#include <set>

using namespace korvo::applemusic;
using namespace korvo::applemusic::jobs;

namespace
{
juce::var statusObject (const juce::String& status)
{
    // The playback and subscription fields are fixed, so callers can read the same four properties
    // for any status and only "status" varies.
    return object ({ { "status", status }, { "canPlayFull", false }, { "subscription", "none" }, { "canBecomeSubscriber", false } });
}

// Works out the authorization state by asking for the user's storefront, a request that needs the
// user token. A 200 gives "authorized", a 401 or 403 gives "denied", and a transport error or
// another status such as 500 gives "unknown", so a network fault is not reported as a refusal.
void answerStatus (const BoxPtr& box, const WebApiConfig& cfg)
{
    // Without a user token the answer is already known, so no request is made.
    if (cfg.userToken.isEmpty())
        return box->deliverValue (statusObject ("notDetermined"));
    provider().request (cfg, "me/storefront", {}, "GET", std::nullopt, [box] (const WebResponse& r)
    {
        if (r.isSuccess())
            return box->deliverValue (statusObject ("authorized"));
        if (! r.error && (r.status == 401 || r.status == 403))
            return box->deliverValue (statusObject ("denied"));
        box->deliverValue (statusObject ("unknown"));
    });
}

// Returned as JSON text rather than as a var because it is handed to startJob as a plain string
// producer, next to the job itself.
juce::String restrictedStatus() { return jsonString (statusObject ("restricted")); }

// One row of the multi search. The answer's property name and the web service's type name are kept
// apart because they differ for some kinds: "videos" is requested and read back as "music-videos",
// "radioShows" as "apple-curators".
struct SearchKind
{
    const char* key;
    const char* type;
    // Turns one raw result item into the JSON object that goes into the answer.
    std::function<juce::var (const juce::var&)> encode;
};

// The single table behind TBMusicKitSearchMulti: it supplies the requested types, the keys of the
// empty answer and the encoding of each result bucket. A new row therefore takes effect in all
// three places at once.
const std::vector<SearchKind>& searchKinds()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid inside callbacks that run later.
    static const std::vector<SearchKind> kinds {
        { "songs", "songs", [] (const juce::var& v) { return trackJson (v); } },
        { "albums", "albums", [] (const juce::var& v) { return albumJson (v); } },
        { "artists", "artists", artistJson },
        { "playlists", "playlists", playlistJson },
        { "stations", "stations", stationJson },
        { "videos", "music-videos", musicVideoJson },
        { "curators", "curators", [] (const juce::var& v) { return curatorJson (v, "curator"); } },
        { "recordLabels", "record-labels", recordLabelJson },
        { "radioShows", "apple-curators", [] (const juce::var& v) { return curatorJson (v, "radioshow"); } },
    };
    return kinds;
}

juce::var emptyMulti()
{
    auto o = object();
    // Each key is present with an empty array, so a caller can read any section without first
    // testing whether it exists.
    for (const auto& k : searchKinds())
        o.getDynamicObject()->setProperty (k.key, juce::Array<juce::var>());
    return o;
}

// Playlists without web artwork get the playlist lookup's URL, unchanged.
void fillPlaylistArtwork (juce::var reply, const char* key, std::function<void (juce::var)> then)
{
    const auto playlists = arrayAt (reply, key);
    std::vector<std::array<juce::String, 3>> triples;
    // Only playlists lacking web artwork are looked up; the id goes first in the triple because
    // the results are matched by id below.
    for (const auto& p : playlists)
        if (! hasWebArt (p))
            triples.push_back ({ text (p, "id"), text (p, "title"), text (p, "artist") });
    // With nothing to look up, the continuation runs at once, before this function returns.
    if (triples.empty())
        return then (reply);
    catalogArtworkForPlaylists (std::move (triples), [reply, playlists, key, then] (ArtMap found) mutable
    {
        if (! found.empty())
        {
            juce::Array<juce::var> out;
            for (const auto& p : playlists)
            {
                auto it = found.find (text (p, "id"));
                // An entry is passed through as it is when it already has web artwork, when the
                // lookup has no URL for its id, or when it is not an object and so cannot be
                // cloned. Order and number of playlists stay the same.
                if (hasWebArt (p) || it == found.end() || p.getDynamicObject() == nullptr)
                {
                    out.add (p);
                    continue;
                }
                // A var holding an object shares it by reference, so the property is set on a
                // clone and the entry in the captured list is left alone.
                auto copy = p.getDynamicObject()->clone();
                copy->setProperty ("artworkUrl", it->second);
                out.add (juce::var (copy.get()));
            }
            setArray (reply, key, out);
        }
        then (reply);
    });
}

// Resolves the storefront, then probes the catalog and after that the user's library for the id.
// The first hit is loaded again with its related items by the shared load step, which builds the
// reply and fills in missing artwork for albums first and playlists second. The box is answered at
// the end of that chain or at the failure that cuts it short.
void artistDetail (BoxPtr box, WebApiConfig cfg, juce::String id)
{
    provider().storefront (cfg, [box, cfg, id] (const juce::String& sf)
    {
        const auto catalogPath = "catalog/" + encodePathSegment (sf) + "/artists/" + encodePathSegment (id);
        const auto libraryPath = "me/library/artists/" + encodePathSegment (id);
        // Shared by the catalog and library routes. The probes pass only a path and a query, since
        // the item they found was fetched without the relationships and views needed here.
        auto load = [box, cfg] (const juce::String& path, Query q)
        {
            provider().request (cfg, path, q, "GET", std::nullopt, [box] (const WebResponse& r)
            {
                if (auto e = typedFailure (r))
                    return box->deliverError (*e);
                auto items = rawItems (parseBody (r.data));
                if (items.isEmpty())
                    return box->deliverValue (object ({ { "error", "artist not found" } }));
                const auto artist = items.getFirst();
                auto artistObj = artistJson (artist);
                if (const auto art = artistObj.getProperty ("artworkUrl", {}); art.isString())
                    artistObj.getDynamicObject()->setProperty ("artworkUrl", artworkUrlSized (art.toString(), 600));
                auto albumsOf = [] (const juce::Array<juce::var>& l) { return encodeAll (l, [] (const juce::var& v) { return albumJson (v); }); };
                // Related items come from two places in the artist resource: albums, playlists and
                // videos are relationships, while top songs, singles, appearances and the latest
                // release are views.
                auto reply = object ({ { "artist", artistObj },
                                       { "topSongs", encodeAll (relationshipItems (artist, "views", "top-songs"), [] (const juce::var& v) { return trackJson (v); }) },
                                       { "albums", albumsOf (relationshipItems (artist, "relationships", "albums")) },
                                       { "playlists", encodeAll (relationshipItems (artist, "relationships", "playlists"), playlistJson) },
                                       { "videos", encodeAll (relationshipItems (artist, "relationships", "music-videos"), musicVideoJson) },
                                       { "singles", albumsOf (relationshipItems (artist, "views", "singles")) },
                                       { "appearsOn", albumsOf (relationshipItems (artist, "views", "appears-on-albums")) } });
                // The "latestRelease" property is added only when the view has an item, which is
                // why later steps test for it with hasProperty.
                if (auto latest = relationshipItems (artist, "views", "latest-release"); ! latest.isEmpty())
                {
                    auto release = albumJson (latest.getFirst());
                    const auto date = text (rawAttr (latest.getFirst()), "releaseDate");
                    // Cuts a timestamp down to its day: "2024-03-15T00:00:00Z" becomes
                    // "2024-03-15". A shorter date such as "2024-03" fails the length test, and
                    // the release keeps whatever albumJson produced. The length test must come
                    // first, as it makes positions 4 and 7 valid to index.
                    if (date.length() >= 10 && date.substring (0, 10).containsOnly ("0123456789-") && date[4] == '-' && date[7] == '-')
                        release.getDynamicObject()->setProperty ("releaseDate", date.substring (0, 10));
                    reply.getDynamicObject()->setProperty ("latestRelease", release);
                }

                // Holds "artist|album" keys already queued, so ten top songs from one album cost
                // one artwork lookup instead of ten.
                std::set<juce::String> keys;
                std::vector<std::pair<juce::String, juce::String>> pairs;
                auto collect = [&] (const juce::var& item, const char* albumKey)
                {
                    const auto album = text (item, albumKey), artistName = text (item, "artist");
                    // The insert stands last so that only items which need a lookup claim a key.
                    // If it ran first, a song that has artwork would block a later item of the
                    // same album that has none.
                    if (hasWebArt (item) || album.isEmpty() || ! keys.insert (artistName + "|" + album).second)
                        return;
                    pairs.emplace_back (artistName, album);
                };
                // Songs name their album under "album", whereas album entries carry it under
                // "title"; the same two property names are used again when the found artwork is
                // applied.
                for (const auto& s : arrayAt (reply, "topSongs"))
                    collect (s, "album");
                for (const auto* k : { "albums", "singles", "appearsOn" })
                    for (const auto& a : arrayAt (reply, k))
                        collect (a, "title");
                if (reply.hasProperty ("latestRelease"))
                    collect (reply["latestRelease"], "title");

                // The last step of the chain, wrapped so that it can run directly or after the
                // album lookup; it is what delivers the reply.
                auto playlistsStep = [box] (juce::var r) { fillPlaylistArtwork (r, "playlists", [box] (juce::var done) { box->deliverValue (done); }); };
                if (pairs.empty())
                    return playlistsStep (reply);
                itunesArtworkForAlbums (std::move (pairs), [reply, playlistsStep] (ArtMap found) mutable
                {
                    if (! found.empty())
                    {
                        // The found URLs are applied to the whole list, so songs that were skipped
                        // as duplicates during collection can be matched by artist and album too.
                        setArray (reply, "topSongs", applyingArtworkOverrides (arrayAt (reply, "topSongs"), found, "album"));
                        for (const auto* k : { "albums", "singles", "appearsOn" })
                            setArray (reply, k, applyingArtworkOverrides (arrayAt (reply, k), found, "title"));
                        // The override helper works on lists, so the single release is wrapped in
                        // a one-element array and taken out again.
                        if (reply.hasProperty ("latestRelease"))
                            if (auto l = applyingArtworkOverrides ({ reply["latestRelease"] }, found, "title"); ! l.isEmpty())
                                reply.getDynamicObject()->setProperty ("latestRelease", l.getFirst());
                    }
                    playlistsStep (reply);
                });
            });
        };
        // The probe's item is only tested for void; its path is what gets passed on to load.
        typedFirst (cfg, catalogPath, {}, false, box, [box, cfg, catalogPath, libraryPath, load] (juce::var found)
        {
            if (! found.isVoid())
                return load (catalogPath, { { "include", "albums,playlists,music-videos" },
                                            { "views", "top-songs,singles,appears-on-albums,latest-release" } });
            typedFirst (cfg, libraryPath, {}, true, box, [box, libraryPath, load] (juce::var lib)
            {
                if (lib.isVoid())
                    return box->deliverValue (object ({ { "error", "artist not found" } }));
                // The library route asks for albums alone; the views requested from the catalog
                // are not part of this query.
                load (libraryPath, { { "include", "albums" } });
            });
        });
    });
}

// Common ending of the typed and the raw playlist routes. Drops local entries, fills track artwork
// by artist and album, then settles the playlist's own artwork. The reply must hold an object,
// because its pointer is dereferenced without a test.
void playlistTracksAndArt (BoxPtr box, const juce::String& requestedId, juce::var reply, juce::Array<juce::var> tracks, juce::String note)
{
    juce::Array<juce::var> kept;
    std::vector<std::pair<juce::String, juce::String>> pairs;
    for (const auto& t : tracks)
        if (! isLocalEntry (t))
        {
            kept.add (t);
            if (text (t, "artworkUrl").isEmpty())
                pairs.emplace_back (text (t, "artist"), text (t, "album"));
        }
    itunesArtworkForAlbums (std::move (pairs), [box, requestedId, reply, kept, note] (ArtMap found) mutable
    {
        auto& o = *reply.getDynamicObject();
        o.setProperty ("tracks", applyingArtworkOverrides (kept, found, "album"));
        o.setProperty ("editorialNote", note);
        const auto art = text (reply, "artworkUrl");
        // A playlist with a web address for its artwork is finished here: the URL is sized to 600
        // and the playlist lookup is skipped.
        if (art.startsWith ("http"))
        {
            o.setProperty ("artworkUrl", artworkUrlSized (art, 600));
            return box->deliverValue (reply);
        }
        catalogArtworkForPlaylists ({ { requestedId, text (reply, "title"), text (reply, "curator") } }, [box, requestedId, reply] (ArtMap pl) mutable
        {
            // The result is looked up under the id the caller asked for, the same one given to the
            // lookup, and not under the id inside the reply.
            if (auto it = pl.find (requestedId); it != pl.end() && it->second.isNotEmpty())
                reply.getDynamicObject()->setProperty ("artworkUrl", it->second);
            // Runs whether or not the lookup had a hit, so a found URL and a value left over from
            // the playlist itself are both sized to 600.
            if (const auto a = reply.getProperty ("artworkUrl", {}); a.isString())
                reply.getDynamicObject()->setProperty ("artworkUrl", artworkUrlSized (a.toString(), 600));
            box->deliverValue (reply);
        });
    });
}

// Tries up to three sources in order: catalog, library, then a raw library request with embedded
// tracks. The steps are lambdas defined from last to first, because each one captures the next
// step it may hand over to.
void playlistDetail (BoxPtr box, WebApiConfig cfg, juce::String id)
{
    provider().storefront (cfg, [box, cfg, id] (const juce::String& sf)
    {
        const auto libraryPath = "me/library/playlists/" + encodePathSegment (id);
        auto found = [box, cfg, id] (const juce::String& path, juce::var playlist)
        {
            provider().request (cfg, path + "/tracks", {}, "GET", std::nullopt, [box, id, playlist] (const WebResponse& r)
            {
                // A 404 on the tracks path is not an error: the playlist itself was found, so it
                // is delivered with an empty track list. Transport errors and other failure
                // statuses end the job.
                if (r.error || (! r.isSuccess() && r.status != 404))
                    return box->deliverError (*typedFailure (r));
                const auto tracks = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
                playlistTracksAndArt (box, id, playlistJson (playlist), encodeAll (tracks, trackJsonOfTrack),
                                      text (rawObj (rawAttr (playlist).getProperty ("description", {})), "standard"));
            });
        };
        auto viaWebApi = [box, cfg, id, libraryPath]
        {
            provider().request (cfg, libraryPath, { { "include", "tracks" } }, "GET", std::nullopt, [box, id] (const WebResponse& r)
            {
                // As the last source, this treats a failed request and an empty body alike: both
                // lead to "playlist not found".
                const auto items = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
                if (items.isEmpty())
                    return box->deliverValue (object ({ { "error", "playlist not found" } }));
                const auto res = items.getFirst();
                playlistTracksAndArt (box, id, rawItemJson (res), encodeAll (relationshipItems (res, "relationships", "tracks"), rawItemJson),
                                      text (rawObj (rawAttr (res).getProperty ("description", {})), "standard"));
            });
        };
        auto library = [box, cfg, libraryPath, found, viaWebApi]
        {
            typedFirst (cfg, libraryPath, {}, true, box, [libraryPath, found, viaWebApi] (juce::var p)
            {
                if (p.isVoid())
                    return viaWebApi();
                found (libraryPath, p);
            });
        };
        // Ids beginning with "p." are taken as library ids and skip the catalog probe. Other ids
        // go to the catalog first and reach the library only if nothing is found there.
        if (id.startsWith ("p."))
            return library();
        const auto catalogPath = "catalog/" + encodePathSegment (sf) + "/playlists/" + encodePathSegment (id);
        typedFirst (cfg, catalogPath, {}, false, box, [catalogPath, found, library] (juce::var p)
        {
            if (p.isVoid())
                return library();
            found (catalogPath, p);
        });
    });
}

//==============================================================================
// Album detail: the typed chain, the web API fallback, and the artwork finish.
struct AlbumJob : std::enable_shared_from_this<AlbumJob>
{
    // The job's state is filled in by TBMusicKitAlbumDetail before start() and then changed step
    // by step from the request callbacks.
    BoxPtr box;
    WebApiConfig cfg;
    juce::String id, storefront;
    // "album" is the one that will be presented. "libraryAlbum" remembers a hit in the user's
    // library, which tells preferCatalog that a catalog edition may still replace it.
    juce::var album, libraryAlbum;

    bool isLibraryId() const { return id.startsWith ("i.") || id.startsWith ("l."); }

    // The path is start, afterFinding, preferCatalog, present, withTrackArtwork, finishArtwork.
    // When no album turns up, present branches to fallback and answerRaw, which rejoin at
    // withTrackArtwork.
    void start()
    {
        // The callbacks hold this shared pointer and so keep the job alive between requests;
        // nobody else owns it once the export's lambda has returned. The same holds for "self" in
        // the other methods.
        auto self = shared_from_this();
        provider().storefront (cfg, [self] (const juce::String& sf)
        {
            self->storefront = sf;
            if (self->isLibraryId())
                self->libraryRequest ([self] { self->afterFinding(); });
            else
                self->catalogRequest (self->id, [self] (juce::var found)
                {
                    self->album = found;
                    if (! self->album.isVoid())
                        return self->afterFinding();
                    // A library request follows even though the id does not look like a library
                    // id, since the catalog had nothing for it.
                    self->libraryRequest ([self] { self->afterFinding(); });
                });
        });
    }

    // The catalog album, or void; a failure finds nothing.
    void catalogRequest (const juce::String& catalogId, std::function<void (juce::var)> then)
    {
        provider().request (cfg, "catalog/" + encodePathSegment (storefront) + "/albums/" + encodePathSegment (catalogId), {}, "GET",
                            std::nullopt, [then] (const WebResponse& r)
        {
            auto items = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
            then (items.isEmpty() ? juce::var() : items.getFirst());
        });
    }

    // The library album by id; a failure (other than not found) ends the job with the error.
    void libraryRequest (std::function<void()> then)
    {
        auto self = shared_from_this();
        provider().request (cfg, "me/library/albums/" + encodePathSegment (id), {}, "GET", std::nullopt, [self, then] (const WebResponse& r)
        {
            // On this path "then" is not called, so no later step can answer the box a second
            // time.
            if (r.error || (! r.isSuccess() && r.status != 404))
                return self->box->deliverError (*typedFailure (r));
            auto items = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
            self->libraryAlbum = items.isEmpty() ? juce::var() : items.getFirst();
            // Also assigned when the library had nothing, leaving both void and sending
            // afterFinding to the catalog id lookup.
            self->album = self->libraryAlbum;
            then();
        });
    }

    // Last attempt to find a typed album: the library id is translated to a catalog id and that
    // album is requested. If there is no such id, or its request finds nothing, the album stays
    // void, preferCatalog goes straight to present, and present starts the raw fallback.
    void afterFinding()
    {
        auto self = shared_from_this();
        if (album.isVoid())
        {
            provider().libraryAlbumCatalogId (cfg, id, [self] (std::optional<juce::String> catalogId)
            {
                if (! catalogId)
                    return self->preferCatalog();
                self->catalogRequest (*catalogId, [self] (juce::var found)
                {
                    self->album = found;
                    self->preferCatalog();
                });
            });
            return;
        }
        preferCatalog();
    }

    // Swaps a library album for its catalog edition where one can be found. An album that came
    // from the catalog leaves libraryAlbum void and is presented at once.
    void preferCatalog()
    {
        auto self = shared_from_this();
        if (libraryAlbum.isVoid())
            return present();
        // The last path segment of the album's URL is its candidate id:
        // "us/album/some-title/123456" gives "123456".
        auto candidate = juce::URL (text (rawAttr (libraryAlbum), "url")).getSubPath().fromLastOccurrenceOf ("/", false, false);
        auto withCandidate = [self] (const juce::String& c)
        {
            // An empty id, or the one that was requested, offers nothing new, so the library album
            // is presented without another request.
            if (c.isEmpty() || c == self->id)
                return self->present();
            self->catalogRequest (c, [self] (juce::var found)
            {
                // The library album is replaced only by a real hit; a failed catalog request keeps
                // it.
                if (! found.isVoid())
                    self->album = found;
                self->present();
            });
        };
        if (isCatalogShapedId (candidate))
            return withCandidate (candidate);
        // When the URL gives no usable id the provider is asked; no answer becomes an empty
        // string, which withCandidate treats as "keep the library album".
        provider().libraryAlbumCatalogId (cfg, id, [withCandidate] (std::optional<juce::String> c) { withCandidate (c.value_or (juce::String())); });
    }

    void present()
    {
        if (album.isVoid())
            return fallback();
        auto self = shared_from_this();
        // Decided from the album actually held, not from the requested id, because preferCatalog
        // may have swapped it. A request for "l.abc" replaced by catalog album "123456" must read
        // its tracks from the catalog path with "123456".
        const bool library = text (album, "type").startsWith ("library-");
        const auto path = library ? "me/library/albums/" + encodePathSegment (text (album, "id")) + "/tracks"
                                  : "catalog/" + encodePathSegment (storefront) + "/albums/" + encodePathSegment (text (album, "id")) + "/tracks";
        provider().request (cfg, path, {}, "GET", std::nullopt, [self] (const WebResponse& r)
        {
            // As for playlists, a 404 means an album without tracks, while other failures end the
            // job.
            if (r.error || (! r.isSuccess() && r.status != 404))
                return self->box->deliverError (*typedFailure (r));
            const auto tracks = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
            auto answer = albumJson (self->album);
            juce::Array<juce::var> kept;
            for (const auto& t : tracks)
                if (auto item = trackJsonOfTrack (t); ! isLocalEntry (item))
                    kept.add (item);
            const auto attr = rawAttr (self->album);
            auto notes = rawObj (attr.getProperty ("editorialNotes", {}));
            auto note = text (notes, "standard");
            // The short note stands in only when the standard one is missing or empty.
            if (note.isEmpty())
                note = text (notes, "short");
            auto& o = *answer.getDynamicObject();
            o.setProperty ("copyright", text (attr, "copyright"));
            o.setProperty ("recordLabel", text (attr, "recordLabel"));
            o.setProperty ("editorialNote", note);
            self->withTrackArtwork (answer, kept);
        });
    }

    // Used by both the typed and the raw route. Looks up artwork for tracks that have none, stores
    // the finished list under "tracks", and then moves on to the album's own artwork. Having no
    // tracks to look up still goes through the callback.
    void withTrackArtwork (juce::var answer, juce::Array<juce::var> tracks)
    {
        std::vector<std::pair<juce::String, juce::String>> pairs;
        for (const auto& t : tracks)
            if (text (t, "artworkUrl").isEmpty())
                pairs.emplace_back (text (t, "artist"), text (t, "album"));
        auto self = shared_from_this();
        itunesArtworkForAlbums (std::move (pairs), [self, answer, tracks] (ArtMap found)
        {
            // "answer" is a const capture here, yet the property can be set because the var only
            // points to the shared object.
            answer.getDynamicObject()->setProperty ("tracks", applyingArtworkOverrides (tracks, found, "album"));
            self->finishArtwork (answer);
        });
    }

    void finishArtwork (juce::var answer)
    {
        auto self = shared_from_this();
        const auto art = answer.getProperty ("artworkUrl", {});
        if (art.isString() && art.toString().startsWith ("http"))
        {
            answer.getDynamicObject()->setProperty ("artworkUrl", artworkUrlSized (art.toString(), 600));
            return box->deliverValue (answer);
        }
        // The key has to be built as "artist|title", the form under which the lookup's map is
        // searched.
        const auto artist = text (answer, "artist"), title = text (answer, "title");
        itunesArtworkForAlbums ({ { artist, title } }, [self, answer, key = artist + "|" + title] (ArtMap found)
        {
            if (auto it = found.find (key); it != found.end())
                answer.getDynamicObject()->setProperty ("artworkUrl", it->second);
            if (const auto a = answer.getProperty ("artworkUrl", {}); a.isString())
                answer.getDynamicObject()->setProperty ("artworkUrl", artworkUrlSized (a.toString(), 600));
            self->box->deliverValue (answer);
        });
    }

    // Straight from the web API: album with tracks, tracks alone, album alone.
    juce::var rawAlbum;
    juce::Array<juce::var> rawTracks;

    // Gathers the raw album and its tracks in up to three requests: the album with embedded
    // tracks, the tracks path if none were embedded, and the plain album if the first request gave
    // none. Failures are not reported one by one; each simply leaves its field empty for the next
    // step.
    void fallback()
    {
        auto self = shared_from_this();
        const auto base = "me/library/albums/" + encodePathSegment (id);
        provider().request (cfg, base, { { "include", "tracks" } }, "GET", std::nullopt, [self, base] (const WebResponse& r)
        {
            if (r.isSuccess())
                if (auto items = rawItems (parseBody (r.data)); ! items.isEmpty())
                {
                    self->rawAlbum = items.getFirst();
                    self->rawTracks = rawItems (rawObj (rawObj (self->rawAlbum.getProperty ("relationships", {})).getProperty ("tracks", {})));
                }
            auto albumAlone = [self, base]
            {
                // An album from the first request is kept, so the plain request is made only when
                // that one failed or was empty.
                if (! self->rawAlbum.isVoid())
                    return self->answerRaw();
                provider().request (self->cfg, base, {}, "GET", std::nullopt, [self] (const WebResponse& r3)
                {
                    if (r3.isSuccess())
                        if (auto items = rawItems (parseBody (r3.data)); ! items.isEmpty())
                            self->rawAlbum = items.getFirst();
                    self->answerRaw();
                });
            };
            if (! self->rawTracks.isEmpty())
                return albumAlone();
            provider().request (self->cfg, base + "/tracks", {}, "GET", std::nullopt, [self, albumAlone] (const WebResponse& r2)
            {
                if (r2.isSuccess())
                    self->rawTracks = rawItems (parseBody (r2.data));
                albumAlone();
            });
        });
    }

    void answerRaw()
    {
        // The album decides the outcome: tracks alone, without an album to attach them to, still
        // give "album not found".
        if (rawAlbum.isVoid())
            return box->deliverValue (object ({ { "error", "album not found" } }));
        auto answer = rawItemJson (rawAlbum);
        auto& o = *answer.getDynamicObject();
        // Set to empty strings so that the raw answer has the same properties as the one built in
        // present.
        o.setProperty ("copyright", "");
        o.setProperty ("recordLabel", "");
        o.setProperty ("editorialNote", "");
        withTrackArtwork (answer, encodeAll (rawTracks, rawItemJson));
    }
};
} // namespace

extern "C"
{
void TBMusicKitStatus (TBMusicKitCallback cb, void* ctx) { MusicKitProvider::startJob (cb, ctx, answerStatus, restrictedStatus); }
// Runs the same job as TBMusicKitStatus: it reports the current state and starts no sign-in of its
// own.
void TBMusicKitRequestAuth (TBMusicKitCallback cb, void* ctx) { MusicKitProvider::startJob (cb, ctx, answerStatus, restrictedStatus); }

void TBMusicKitStorefront (TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [] (BoxPtr box, const WebApiConfig& cfg)
    {
        provider().storefront (cfg, [box] (const juce::String& sf) { box->deliverValue (object ({ { "storefront", sf } })); });
    }, [] { return juce::String (R"({"storefront":"US"})"); });
}

// There is no subscription sheet on this system.
void TBMusicKitShowSubscribeOffer (TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [] (BoxPtr box, const WebApiConfig&) { box->deliver (R"({"ok":false})"); },
                                [] { return juce::String (R"({"ok":false})"); });
}

void TBMusicKitSearch (const char* termIn, int32_t limit, TBMusicKitCallback cb, void* ctx)
{
    // The C string is converted while the export is still running, so the job holds its own text
    // and does not depend on the caller's pointer. The other exports that take text do the same.
    MusicKitProvider::startJob (cb, ctx, [term = argText (termIn), limit] (BoxPtr box, const WebApiConfig& cfg)
    {
        if (term.isEmpty())
            return box->deliver ("[]");
        Query q { { "term", term }, { "types", "songs" } };
        // A limit of zero or less is left out of the query, leaving the number of results to the
        // service.
        if (limit > 0)
            q.emplace_back ("limit", juce::String (limit));
        catalogGet (cfg, "/search", q, [box] (const WebResponse& r)
        {
            if (auto e = typedFailure (r))
                return box->deliverError (*e);
            box->deliverValue (encodeAll (rawItems (resultsBucket (parseBody (r.data), "songs")), [] (const juce::var& v) { return trackJson (v); }));
        });
    });
}

void TBMusicKitSearchMulti (const char* termIn, int32_t limit, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [term = argText (termIn), limit] (BoxPtr box, const WebApiConfig& cfg)
    {
        if (term.isEmpty())
            return box->deliverValue (emptyMulti());
        juce::StringArray types;
        // All kinds are requested in one call as a comma-separated list, and the buckets are
        // separated again by type below.
        for (const auto& k : searchKinds())
            types.add (k.type);
        Query q { { "term", term }, { "types", types.joinIntoString (",") } };
        if (limit > 0)
            q.emplace_back ("limit", juce::String (limit));
        catalogGet (cfg, "/search", q, [box] (const WebResponse& r)
        {
            if (auto e = typedFailure (r))
                return box->deliverError (*e);
            const auto doc = parseBody (r.data);
            auto answer = emptyMulti();
            for (const auto& k : searchKinds())
                answer.getDynamicObject()->setProperty (k.key, encodeAll (rawItems (resultsBucket (doc, k.type)), k.encode));
            box->deliverValue (answer);
        });
    });
}

void TBMusicKitSuggestions (const char* termIn, int32_t limitIn, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [term = argText (termIn), limitIn] (BoxPtr box, const WebApiConfig& cfg)
    {
        if (term.isEmpty())
            return box->deliver (R"({"terms":[],"topResults":[]})");
        // A limit below 1 becomes 6; the same number is used for the request and for the cut at
        // the end.
        const int limit = limitIn < 1 ? 6 : limitIn;
        catalogGet (cfg, "/search/suggestions", { { "kinds", "terms,topResults" }, { "term", term }, { "limit", juce::String (limit) } },
                    [box, limit] (const WebResponse& r)
        {
            // Only a transport error is reported here. The status is not examined, and a body
            // without suggestions gives two empty lists.
            if (r.error)
                return box->deliverError (*r.error);
            juce::Array<juce::var> terms, top;
            const auto suggestions = rawObj (parseBody (r.data).getProperty ("results", {})).getProperty ("suggestions", {});
            if (const auto* arr = suggestions.getArray())
                for (const auto& s : *arr)
                {
                    if (s.getDynamicObject() == nullptr)
                        continue;
                    if (text (s, "kind") == "terms")
                    {
                        const auto attr = rawAttr (s);
                        // The search term is preferred and the display term is the substitute; the
                        // break keeps one suggestion from adding both.
                        for (const auto* key : { "searchTerm", "displayTerm" })
                            if (const auto t = attr.getProperty (key, {}); t.isString())
                            {
                                terms.add (t);
                                break;
                            }
                    }
                    else
                        top.add (rawItemJson (s));
                }
            // Only the terms are cut to the limit: with a limit of 6 and 8 terms, the last 2 are
            // removed. Top results are passed on in full.
            if (terms.size() > limit)
                terms.removeRange (limit, terms.size() - limit);
            box->deliverValue (object ({ { "terms", terms }, { "topResults", top } }));
        });
    });
}

void TBMusicKitCharts (int32_t limit, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [limit] (BoxPtr box, const WebApiConfig& cfg)
    {
        Query q { { "types", "songs" }, { "chart", "most-played" } };
        if (limit > 0)
            q.emplace_back ("limit", juce::String (limit));
        catalogGet (cfg, "/charts", q, [box, limit] (const WebResponse& r)
        {
            if (auto e = typedFailure (r))
                return box->deliverError (*e);
            const auto charts = rawObj (parseBody (r.data).getProperty ("results", {})).getProperty ("songs", {});
            // Tells a missing chart from one without a name: "Top Songs" is used only if no chart
            // came back, while an existing chart keeps its own name even when that is empty.
            const bool haveChart = charts.getArray() != nullptr && ! charts.getArray()->isEmpty();
            const auto chart = firstElement (charts);
            auto items = rawItems (chart);
            if (limit > 0 && items.size() > limit)
                items.removeRange (limit, items.size() - limit);
            const auto title = text (chart, "name");
            box->deliverValue (object ({ { "title", haveChart ? title : juce::String ("Top Songs") },
                                         { "tracks", encodeAll (items, [] (const juce::var& v) { return trackJson (v); }) } }));
        });
    });
}

void TBMusicKitChartsMulti (int32_t limit, const char* genreIn, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [limit, genre = argText (genreIn)] (BoxPtr box, const WebApiConfig& cfg)
    {
        // Here the limit is always sent, with 12 in place of values below 1.
        Query q { { "types", "songs,albums,playlists,music-videos" }, { "limit", juce::String (limit < 1 ? 12 : limit) } };
        if (genre.isNotEmpty())
            q.emplace_back ("genre", genre);
        catalogGet (cfg, "/charts", q, [box] (const WebResponse& r)
        {
            if (r.error)
                return box->deliverError (*r.error);
            const auto results = rawObj (parseBody (r.data).getProperty ("results", {}));
            auto answer = object();
            // Each row gives the service's type, the property name in the answer and a title for
            // when the section has no name. The title property is the key plus "Title", so music
            // videos fill "videos" and "videosTitle".
            for (const auto& [type, key, fallbackTitle] : { std::tuple<const char*, const char*, const char*> { "songs", "songs", "Top Songs" },
                                                            { "albums", "albums", "Top Albums" },
                                                            { "playlists", "playlists", "Top Playlists" },
                                                            { "music-videos", "videos", "Top Music Videos" } })
            {
                const auto section = firstElement (results.getProperty (type, {}));
                auto title = text (section, "name");
                answer.getDynamicObject()->setProperty (juce::String (key) + "Title", title.isEmpty() ? juce::String (fallbackTitle) : title);
                answer.getDynamicObject()->setProperty (key, encodeAll (rawItems (section), rawItemJson));
            }
            box->deliverValue (answer);
        });
    });
}

void TBMusicKitGenres (int32_t limit, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [limit] (BoxPtr box, const WebApiConfig& cfg)
    {
        // The request always asks for 200 genres; the caller's limit is applied in the loop below,
        // where zero or less means no cut.
        catalogGet (cfg, "/genres", { { "limit", "200" } }, [box, limit] (const WebResponse& r)
        {
            if (auto e = typedFailure (r))
                return box->deliverError (*e);
            juce::Array<juce::var> genres;
            for (const auto& g : rawItems (parseBody (r.data)))
            {
                if (limit > 0 && genres.size() >= limit)
                    break;
                // The unused fields are filled with empty strings, so a genre can be read like an
                // item that has an artist, artwork and a URL.
                genres.add (object ({ { "id", text (g, "id") }, { "kind", "genre" }, { "title", text (rawAttr (g), "name") },
                                      { "artist", "" }, { "artworkUrl", "" }, { "url", "" } }));
            }
            box->deliverValue (object ({ { "genres", genres } }));
        });
    });
}

void TBMusicKitGenreArtwork (const char* genreIn, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [genre = argText (genreIn)] (BoxPtr box, const WebApiConfig& cfg)
    {
        catalogGet (cfg, "/charts", { { "types", "songs" }, { "limit", "4" }, { "genre", genre } }, [box] (const WebResponse& r)
        {
            if (r.error)
                return box->deliverError (*r.error);
            const auto section = firstElement (rawObj (parseBody (r.data).getProperty ("results", {})).getProperty ("songs", {}));
            juce::Array<juce::var> urls;
            const auto items = rawItems (section);
            // Songs without artwork are skipped and not replaced by later ones, so "artworks" may
            // hold fewer than four URLs. The first URL found also serves as "artworkUrl", which is
            // an empty string when there is none.
            for (int i = 0; i < std::min (4, items.size()); ++i)
                if (auto u = rawArtwork (rawAttr (items[i]), 300); u.isNotEmpty())
                    urls.add (u);
            box->deliverValue (object ({ { "artworkUrl", urls.isEmpty() ? juce::var ("") : urls.getFirst() }, { "artworks", urls } }));
        });
    });
}

void TBMusicKitArtistDetail (const char* artistId, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [id = argText (artistId)] (BoxPtr box, const WebApiConfig& cfg) { artistDetail (box, cfg, id); });
}

void TBMusicKitPlaylistDetail (const char* playlistId, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [id = argText (playlistId)] (BoxPtr box, const WebApiConfig& cfg) { playlistDetail (box, cfg, id); });
}

void TBMusicKitAlbumDetail (const char* albumId, TBMusicKitCallback cb, void* ctx)
{
    MusicKitProvider::startJob (cb, ctx, [id = argText (albumId)] (BoxPtr box, const WebApiConfig& cfg)
    {
        // The job must be owned by a shared_ptr before start() runs, because start() calls
        // shared_from_this, which throws on an object without such an owner.
        auto job = std::make_shared<AlbumJob>();
        job->box = box;
        job->cfg = cfg;
        job->id = id;
        job->start();
    });
}
}
