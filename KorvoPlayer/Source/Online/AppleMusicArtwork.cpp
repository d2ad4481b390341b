/*
 * Finds artwork URLs for albums, music videos, artists, playlists and the playing song, asking the
 * Apple Music catalog and, for most kinds, the public iTunes search after it. Batch functions drop
 * duplicates, answer from a shared URL cache, send the misses through a gate that bounds running
 * lookups, and call back once when the last has answered. A failed lookup is an empty optional or
 * a key absent from the map, never an error. Found song artwork also goes into a title index that
 * can be read without a request.
 */
#include "Online/AppleMusicArtwork.h"

#include "Online/MusicKitProvider.h"
#include "Utils/HttpClient.h"
#include "Utils/SafeFileIO.h"

#include <deque>
#include <regex>

namespace korvo::applemusic
{
namespace
{
using Found = std::function<void (std::optional<juce::String>)>;

// Message thread only: the process-wide bound on running lookups.
struct Gate
{
    // running counts slots taken and not yet released, and peak is the highest value it has
    // reached. A waiting task is handed a release function and keeps its slot until it calls it.
    int running = 0, peak = 0;
    std::deque<std::function<void (std::function<void()>)>> waiting;
};
Gate& gate()
{
    static Gate g;
    return g;
}

void startWaiting();

void gated (std::function<void (std::function<void()> release)> task)
{
    // Each task passes through the queue, so older ones go first. With a slot free, the task runs
    // inside this call, before gated returns.
    gate().waiting.push_back (std::move (task));
    startWaiting();
}

void startWaiting()
{
    auto& g = gate();
    while (g.running < lookupSlots && ! g.waiting.empty())
    {
        // The task leaves the queue and its slot is counted before it runs, because it may release
        // or queue more work at once and so re-enter startWaiting; the loop reads the state anew
        // on each turn.
        auto task = std::move (g.waiting.front());
        g.waiting.pop_front();
        ++g.running;
        g.peak = std::max (g.peak, g.running);
        // The flag makes release safe to repeat: a second call from the same task would otherwise
        // lower running again and let more than lookupSlots lookups run.
        auto released = std::make_shared<bool> (false);
        task ([released]
        {
            if (*released)
                return;
            *released = true;
            --gate().running;
            startWaiting();
        });
    }
}

struct ItunesCache
{
    // Despite its name the cache also holds URLs from the catalog. Keys start with "album:",
    // "mv:", "artist:" or "playlist:", so equal names of different kinds do not meet. Failures are
    // not stored, so a later batch asks again.
    std::mutex lock;
    std::map<juce::String, juce::String> urls;
    std::optional<juce::String> get (const juce::String& key)
    {
        const std::lock_guard<std::mutex> g (lock);
        auto it = urls.find (key);
        return it == urls.end() ? std::nullopt : std::optional<juce::String> (it->second);
    }
    void put (const juce::String& key, const juce::String& url)
    {
        const std::lock_guard<std::mutex> g (lock);
        urls[key] = url;
    }
};
ItunesCache& itunesCache()
{
    static ItunesCache c;
    return c;
}

struct OnDemand
{
    // Keys of now-playing lookups that are running or have failed. There is no lock, so
    // hydrateNowPlayingArtwork and its callbacks must share one thread.
    std::set<juce::String> inflight, failed;
};
OnDemand& onDemand()
{
    static OnDemand o;
    return o;
}

// Runs one iTunes search and passes on the artwork of its first result. tail holds the fixed query
// parameters that choose the kind of result; term is encoded here, so callers pass it raw.
void itunesSingle (const juce::String& term, const char* tail, Found then)
{
    auto& provider = MusicKitProvider::shared();
    provider.withConfig ([&provider, term, tail = juce::String (tail), then = std::move (then)] (const WebApiConfig& cfg)
    {
        auto base = cfg.itunesSearchBaseUrl;
        // With no search address configured the lookup answers "nothing found" straight away, so
        // callers waiting on a count still get their answer.
        if (base.isEmpty())
            return then (std::nullopt);
        if (! base.endsWithChar ('/'))
            base << '/';
        const auto url = base + "search?term=" + encodeQueryValue (term) + tail;
        if (! juce::URL (url).isWellFormed())
            return then (std::nullopt);
        // The first function does the blocking request and returns a void var for each kind of
        // failure; the second turns whatever is not a string into an empty optional.
        provider.offThread ([url]
        {
            HttpClient::Options options;
            options.timeoutMs = 15000;
            options.totalTimeoutMs = 30000;
            options.maxBodyBytes = 1024 * 1024;
            // A quit does not wait out a slow search.
            options.shouldAbort = [] { return MusicKitProvider::shared().isShutDown(); };
            const auto r = HttpClient::get (url, options);
            // Other status codes go on to the parser, where an error reply without a "results"
            // array ends as no result.
            if (r.statusCode == 0)
                return juce::var();
            // A reply nested past the bound reads as no result (the parser recurses per level).
            juce::var doc;
            juce::String unread;
            korvo::safeio::parseJson (r.body, doc, unread);
            const auto* results = doc.getDynamicObject() != nullptr ? doc.getProperty ("results", {}).getArray() : nullptr;
            if (results == nullptr || results->isEmpty())
                return juce::var();
            // One entry that is not an object makes the whole reply count as no result.
            for (const auto& v : *results)
                if (v.getDynamicObject() == nullptr)
                    return juce::var();
            const auto art = results->getFirst().getProperty ("artworkUrl100", {});
            if (! art.isString())
                return juce::var();
            // The service names a 100-pixel picture, and the size is part of the file name, so
            // changing that piece asks for 300 pixels. A URL without it passes through unchanged.
            return juce::var (art.toString().replace ("100x100bb.jpg", "300x300bb.jpg"));
        },
        [then] (const juce::var& v) { then (v.isString() ? std::optional<juce::String> (v.toString()) : std::nullopt); });
    });
}

struct BatchEntry
{
    // key names the entry in the answer and, behind the batch's prefix, in the cache. catalogTerm
    // is searched first; fallback runs if the catalog has nothing.
    juce::String key, catalogTerm;
    std::function<void (Found)> fallback;
};

// Cache pass, one storefront question for the misses, then bounded sub-lookups.
void runBatch (const juce::String& prefix, const juce::String& catalogType, std::vector<BatchEntry> entries, std::function<void (ArtMap)> then)
{
    if (entries.empty())
        return then ({});
    auto result = std::make_shared<ArtMap>();
    std::vector<BatchEntry> misses;
    for (auto& e : entries)
    {
        if (auto hit = itunesCache().get (prefix + e.key))
            (*result)[e.key] = *hit;
        else
            misses.push_back (std::move (e));
    }
    if (misses.empty())
        return then (*result);

    auto& provider = MusicKitProvider::shared();
    provider.withConfig ([&provider, prefix, catalogType, misses = std::move (misses), result, then = std::move (then)] (const WebApiConfig& cfg) mutable
    {
        auto lookUp = [prefix, catalogType, misses = std::move (misses), result, then = std::move (then)] (const juce::String& storefront) mutable
        {
            // The counter starts at the full number before any lookup does. With three misses it
            // goes 3, 2, 1, 0 and done runs at 0; counting up inside the loop could reach the end
            // early when a lookup answers at once.
            auto pending = std::make_shared<size_t> (misses.size());
            auto done = std::make_shared<std::function<void (ArtMap)>> (std::move (then));
            for (auto& miss : misses)
            {
                gated ([prefix, catalogType, storefront, miss, result, pending, done] (std::function<void()> release)
                {
                    auto finish = [prefix, key = miss.key, result, pending, done, release] (std::optional<juce::String> url)
                    {
                        // The slot is given back first, so the next waiting lookup can start
                        // before this answer is stored. finish has to run once for each miss, with
                        // or without a URL, or the batch never calls back.
                        release();
                        if (url && url->isNotEmpty())
                        {
                            (*result)[key] = *url;
                            itunesCache().put (prefix + key, *url);
                        }
                        if (--*pending == 0)
                            (*done) (*result);
                    };
                    catalogSearchArtwork (miss.catalogTerm, catalogType, storefront, [miss, finish] (std::optional<juce::String> url)
                    {
                        if (url)
                            return finish (url);
                        // The fallback runs in the slot the catalog search held, so one entry
                        // never takes two slots.
                        miss.fallback (finish);
                    });
                });
            }
        };
        // Without web API access the storefront cannot be asked for. "US" is then a mere filler,
        // as catalogSearchArtwork checks access again and, still without it, answers empty, which
        // leads to the fallback.
        if (cfg.available())
            provider.storefront (cfg, [lookUp] (const juce::String& sf) mutable { lookUp (sf); });
        else
            lookUp ("US");
    });
}
} // namespace

// Lets other code share the same bound. The task must call release when its lookup is over; a slot
// that is never released stays taken.
void runInLookupSlot (std::function<void (std::function<void()> release)> task) { gated (std::move (task)); }

juce::String artworkUrlSized (const juce::String& url, int size)
{
    if (url.isEmpty())
        return url;
    // The first piece such as 300x300 is replaced by a square of the wanted size:
    // "a/300x300bb.jpg" with 600 becomes "a/600x600bb.jpg". A URL without such a piece is returned
    // as it is.
    static const std::regex pattern ("[0-9]{2,4}x[0-9]{2,4}");
    const auto s = url.toStdString();
    std::smatch m;
    if (! std::regex_search (s, m, pattern))
        return url;
    const auto n = std::to_string (size);
    return juce::String (s.substr (0, (size_t) m.position (0)) + n + "x" + n + s.substr ((size_t) (m.position (0) + m.length (0))));
}

juce::String amNormTitle (const juce::String& textIn)
{
    // Titles are compared in lower case with each run of blanks reduced to one space and none at
    // the ends, so "  Blue   Moon " becomes "blue moon". Text made of blanks gives an empty
    // string, which callers treat as no title.
    juce::StringArray pieces;
    juce::String current;
    const auto lower = textIn.toLowerCase();
    for (auto p = lower.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // The listed code points are Unicode spaces, such as the no-break space 0xA0 and the
        // ideographic space 0x3000, named so that the result does not depend on what isWhitespace
        // covers.
        const bool space = juce::CharacterFunctions::isWhitespace (c) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A)
                           || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0x85;
        if (space)
        {
            if (current.isNotEmpty())
                pieces.add (current);
            current.clear();
        }
        else
            current << juce::String::charToString (c);
    }
    if (current.isNotEmpty())
        pieces.add (current);
    return pieces.joinIntoString (" ");
}

AMArtTitleIndex& AMArtTitleIndex::shared()
{
    static AMArtTitleIndex index;
    return index;
}

void AMArtTitleIndex::remember (const juce::String& title, const juce::String& artist, const juce::String& url)
{
    // Empty or non-web addresses are ignored, so callers can pass on whatever artwork text they
    // have.
    if (! url.startsWith ("http"))
        return;
    const auto t = amNormTitle (title);
    if (t.isEmpty())
        return;
    const auto both = t + "|" + amNormTitle (artist), only = t + "|";
    const std::lock_guard<std::mutex> g (lock);
    // The entry with the artist takes the newest URL, while the title-only entry keeps the first.
    // If artist A and then artist B have a song "Hello", "hello|" stays with A's picture. With an
    // empty artist both keys are equal and the newest wins.
    art[both] = url;
    art.emplace (only, url);
}

std::optional<juce::String> AMArtTitleIndex::lookup (const juce::String& title, const juce::String& artist) const
{
    const auto t = amNormTitle (title);
    if (t.isEmpty())
        return std::nullopt;
    const auto both = t + "|" + amNormTitle (artist), only = t + "|";
    const std::lock_guard<std::mutex> g (lock);
    // The exact pair goes first. The title-only entry then serves songs whose artist is spelled
    // differently, and may come from another artist's song of that title.
    for (const auto& key : { both, only })
        if (auto it = art.find (key); it != art.end() && it->second.isNotEmpty())
            return it->second;
    return std::nullopt;
}

void AMArtTitleIndex::clearForTests()
{
    const std::lock_guard<std::mutex> g (lock);
    art.clear();
}

void catalogSearchArtwork (const juce::String& term, const juce::String& types, const juce::String& storefront, Found then)
{
    // then is called on each path, since batches count the answers. types is both the query value
    // and the name of the list read from the reply, so it has to be a single type such as "songs".
    if (term.isEmpty())
        return then (std::nullopt);
    auto& provider = MusicKitProvider::shared();
    provider.withConfig ([&provider, term, types, storefront, then = std::move (then)] (const WebApiConfig& cfg)
    {
        if (! cfg.available())
            return then (std::nullopt);
        provider.request (cfg, "catalog/" + encodePathSegment (storefront) + "/search",
                          { { "term", term }, { "types", types }, { "limit", "1" } }, "GET", std::nullopt,
                          [types, then] (const WebResponse& r)
        {
            if (! r.isSuccess())
                return then (std::nullopt);
            const auto bucket = rawObj (rawObj (parseBody (r.data).getProperty ("results", {})).getProperty (juce::Identifier (types), {}));
            const auto items = rawItems (bucket);
            if (items.isEmpty())
                return then (std::nullopt);
            const auto url = rawArtwork (rawAttr (items.getFirst()), 300);
            then (url.isNotEmpty() ? std::optional<juce::String> (url) : std::nullopt);
        });
    });
}

void hydrateNowPlayingArtwork (const juce::String& title, const juce::String& artist)
{
    const auto t = amNormTitle (title);
    if (t.isEmpty())
        return;
    const auto key = t + "|" + amNormTitle (artist);
    auto& od = onDemand();
    // A song already being looked up, or one that failed before, is not asked for again. Failed
    // keys stay until clearArtworkCachesForTests, which keeps a song without artwork from causing
    // a request each time it plays.
    if (od.inflight.count (key) > 0 || od.failed.count (key) > 0)
        return;
    // The key is marked before the first asynchronous step, so a second call for the same song in
    // the meantime returns above.
    od.inflight.insert (key);
    juce::StringArray parts;
    if (artist.isNotEmpty())
        parts.add (artist);
    parts.add (title);
    const auto term = parts.joinIntoString (" ");
    auto& provider = MusicKitProvider::shared();
    provider.withConfig ([&provider, key, term, title, artist] (const WebApiConfig& cfg)
    {
        auto search = [key, term, title, artist] (const juce::String& storefront)
        {
            gated ([key, term, title, artist, storefront] (std::function<void()> release)
            {
                catalogSearchArtwork (term, "songs", storefront, [key, title, artist, release] (std::optional<juce::String> url)
                {
                    release();
                    const bool ok = url.has_value();
                    // There is no callback to the caller: a found URL goes into the title index,
                    // where a later lookup for this title and artist finds it.
                    if (ok)
                        AMArtTitleIndex::shared().remember (title, artist, *url);
                    juce::Logger::writeToLog ("[TBArt] np on-demand key=" + key + " ok=" + juce::String (ok ? 1 : 0));
                    onDemand().inflight.erase (key);
                    if (! ok)
                        onDemand().failed.insert (key);
                });
            });
        };
        if (cfg.available())
            provider.storefront (cfg, search);
        else
            search ("US");
    });
}

void itunesSearchArtwork (const juce::String& artist, const juce::String& album, Found then)
{
    itunesSingle (artist + " " + album, "&entity=album&limit=1", std::move (then));
}

void itunesSearchMvArtwork (const juce::String& artist, const juce::String& title, Found then)
{
    itunesSingle (artist + " " + title, "&entity=musicVideo&limit=1", std::move (then));
}

void itunesSearchArtistArtwork (const juce::String& artist, Found then)
{
    // The picture of an artist is the cover of one album, found by matching the term against
    // artist names alone.
    itunesSingle (artist, "&entity=album&attribute=artistTerm&limit=1", std::move (then));
}

void itunesArtworkForAlbums (std::vector<std::pair<juce::String, juce::String>> artistAlbum, std::function<void (ArtMap)> then)
{
    std::vector<BatchEntry> entries;
    std::set<juce::String> seen;
    for (const auto& [artist, album] : artistAlbum)
    {
        if (album.isEmpty())
            continue;
        // The key "artist|album" uses the text as given, without normalising.
        // libraryArtworkOverrides and applyingArtworkOverrides build the same form to find their
        // answers, so it must change in all three together.
        const auto key = artist + "|" + album;
        if (! seen.insert (key).second)
            continue;
        // The names are copied into the lambda under their own names because structured bindings
        // cannot be captured directly before C++20.
        entries.push_back ({ key, artist + " " + album, [artist = artist, album = album] (Found f) { itunesSearchArtwork (artist, album, std::move (f)); } });
    }
    runBatch ("album:", "albums", std::move (entries), std::move (then));
}

void itunesMvArtworks (juce::Array<juce::var> videoItems, std::function<void (ArtMap)> then)
{
    std::vector<BatchEntry> entries;
    std::set<juce::String> seen;
    for (const auto& item : videoItems)
    {
        const auto artist = text (item, "artist"), title = text (item, "title");
        // Items that already have artwork are left out, so the answer holds no entry for them.
        if (text (item, "artworkUrl").isNotEmpty() || title.isEmpty())
            continue;
        const auto key = artist + "|" + title;
        if (! seen.insert (key).second)
            continue;
        entries.push_back ({ key, artist + " " + title, [artist, title] (Found f) { itunesSearchMvArtwork (artist, title, std::move (f)); } });
    }
    runBatch ("mv:", "music-videos", std::move (entries), std::move (then));
}

void itunesArtistArtworks (juce::Array<juce::var> artistItems, std::function<void (ArtMap)> then)
{
    std::vector<BatchEntry> entries;
    std::set<juce::String> seen;
    for (const auto& item : artistItems)
    {
        const auto title = text (item, "title");
        // For artists the title is the artist's name and serves as key, catalog term and fallback
        // term alike. The test for duplicates comes last, so an item skipped for having artwork
        // does not block a later one without it.
        if (text (item, "artworkUrl").isNotEmpty() || title.isEmpty() || ! seen.insert (title).second)
            continue;
        entries.push_back ({ title, title, [title] (Found f) { itunesSearchArtistArtwork (title, std::move (f)); } });
    }
    runBatch ("artist:", "artists", std::move (entries), std::move (then));
}

namespace
{
void logPl (const juce::String& id, const juce::String& tail) { juce::Logger::writeToLog ("[TBArt] pl id=" + id + " " + tail); }

void playlistByName (const WebApiConfig& cfg, const juce::String& name, const juce::String& curator, const juce::String& storefront, Found then)
{
    const auto term = name.trim();
    // Both sides are normalised, so blanks, hyphens and case do not hinder a match. A name made up
    // of nothing but those has no usable form and is turned away below.
    const auto wantedName = playlistNorm (term), wantedCurator = playlistNorm (curator);
    if (term.isEmpty() || wantedName.isEmpty())
        return then (std::nullopt);
    MusicKitProvider::shared().request (cfg, "catalog/" + encodePathSegment (storefront) + "/search",
                                        { { "term", term }, { "types", "playlists" }, { "limit", "10" } }, "GET", std::nullopt,
                                        [wantedName, wantedCurator, then] (const WebResponse& r)
    {
        if (! r.isSuccess())
            return then (std::nullopt);
        const auto doc = parseBody (r.data);
        for (const auto& item : rawItems (rawObj (rawObj (doc.getProperty ("results", {})).getProperty ("playlists", {}))))
        {
            const auto attr = rawAttr (item);
            if (playlistNorm (text (attr, "name")) != wantedName)
                continue;
            const auto c = playlistNorm (text (attr, "curatorName"));
            // The curator must match too, since many playlists share a name. Any two curators that
            // both contain "apple" count as equal, so "Apple Music" matches "Apple Music Pop".
            if (! (c == wantedCurator || (c.contains ("apple") && wantedCurator.contains ("apple"))))
                continue;
            // A matching playlist without artwork does not end the search; the next of the up to
            // ten results may have some.
            if (auto art = rawArtwork (attr, 300); art.isNotEmpty())
                return then (art);
        }
        then (std::nullopt);
    });
}

void catalogPlaylistArtwork (const WebApiConfig& cfg, const juce::String& id, const juce::String& name, const juce::String& curator,
                             const juce::String& storefront, Found then)
{
    if (id.isEmpty())
        return then (std::nullopt);
    // The last resort of each path below. Without a curator a name alone proves too little, so it
    // answers empty instead of guessing.
    auto byName = [cfg, id, name, curator, storefront, then]
    {
        if (curator.isEmpty())
            return then (std::nullopt);
        playlistByName (cfg, name, curator, storefront, [id, then] (std::optional<juce::String> url)
        {
            logPl (id, url ? "name-match art=yes" : "name-match art=no");
            then (url);
        });
    };
    // The prefix "p." marks a playlist in the user's library. A catalog id such as "pl.x" does not
    // start with it, as its second character is 'l', and goes straight to the search by name.
    if (! id.startsWith ("p."))
        return byName();
    auto& provider = MusicKitProvider::shared();
    provider.request (cfg, "me/library/playlists/" + encodePathSegment (id), { { "include", "catalog" } }, "GET", std::nullopt,
                      [&provider, cfg, id, storefront, byName, then] (const WebResponse& r)
    {
        if (! r.isSuccess())
        {
            logPl (id, "lib fetch fail");
            return byName();
        }
        const auto items = rawItems (parseBody (r.data));
        // Empty objects stand in for missing parts of the reply, so the reads below yield empty
        // text instead of needing a check at each level.
        const auto first = items.isEmpty() ? rawObj ({}) : items.getFirst();
        const auto play = rawObj (rawAttr (first).getProperty ("playParams", {}));
        const auto related = rawItems (rawObj (rawObj (first.getProperty ("relationships", {})).getProperty ("catalog", {})));
        const auto relFirst = related.isEmpty() ? rawObj ({}) : related.getFirst();
        const auto relArt = rawArtwork (rawAttr (relFirst), 300), relId = text (relFirst, "id"), playId = text (play, "id");
        logPl (id, "st=" + juce::String (r.status) + " playId=" + playId + " catRel=" + (relId.isEmpty() ? juce::String ("none") : relId)
                       + " relArt=" + (relArt.isNotEmpty() ? "yes" : "no"));
        if (relArt.isNotEmpty())
            return then (relArt);
        // The catalog id is taken from the related catalog playlist, then from the play
        // parameters' catalogId, and last from the play id itself if it has the catalog form
        // "pl.".
        auto chosen = relId.isNotEmpty() ? relId : text (play, "catalogId");
        if (chosen.isEmpty() && playId.startsWith ("pl."))
            chosen = playId;
        if (chosen.isEmpty())
            return byName();
        provider.request (cfg, "catalog/" + encodePathSegment (storefront) + "/playlists/" + encodePathSegment (chosen), {}, "GET", std::nullopt,
                          [id, chosen, byName, then] (const WebResponse& c)
        {
            // An error, an empty reply and a playlist without artwork all lead to byName, and each
            // branch returns, so then is called once.
            if (c.error)
            {
                logPl (id, "cat err: " + c.error->description());
                return byName();
            }
            const auto found = c.isSuccess() ? rawItems (parseBody (c.data)) : juce::Array<juce::var>();
            if (found.isEmpty())
            {
                logPl (id, "cat id=" + chosen + " st=" + juce::String (c.status));
                return byName();
            }
            const auto art = rawArtwork (rawAttr (found.getFirst()), 300);
            logPl (id, "cat id=" + chosen + " st=" + juce::String (c.status) + " art=" + (art.isNotEmpty() ? "yes" : "no"));
            if (art.isNotEmpty())
                return then (art);
            byName();
        });
    });
}

void playlistFirstTrackArtwork (const WebApiConfig& cfg, const juce::String& id, const juce::String& storefront, Found then)
{
    MusicKitProvider::shared().request (cfg, "me/library/playlists/" + encodePathSegment (id) + "/tracks", {}, "GET", std::nullopt,
                                        [storefront, then] (const WebResponse& r)
    {
        const auto tracks = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
        if (tracks.isEmpty())
            return then (std::nullopt);
        // The first track stands for the playlist. A music video offers just its own picture; a
        // song tries its own, then its album in the catalog, then iTunes. Matching the end of the
        // type accepts both "songs" and "library-songs".
        const auto& first = tracks.getReference (0);
        const auto type = text (first, "type");
        const auto own = artworkUrl (first);
        if (type.endsWith ("music-videos"))
            return then (own.isNotEmpty() ? std::optional<juce::String> (own) : std::nullopt);
        if (! type.endsWith ("songs"))
            return then (std::nullopt);
        if (own.isNotEmpty())
            return then (own);
        const auto attr = rawAttr (first);
        const auto artist = text (attr, "artistName"), album = text (attr, "albumName");
        if (album.isEmpty())
            return then (std::nullopt);
        catalogSearchArtwork (artist + " " + album, "albums", storefront, [artist, album, then] (std::optional<juce::String> url)
        {
            if (url)
                return then (url);
            itunesSearchArtwork (artist, album, then);
        });
    });
}
} // namespace

juce::String playlistNorm (const juce::String& textIn)
{
    juce::String out;
    const auto lower = textIn.toLowerCase();
    for (auto p = lower.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Blanks, the middle dot 0xB7 and hyphens are removed altogether, not reduced to one as in
        // amNormTitle: "Lo-Fi · Beats" becomes "lofibeats".
        if (! (juce::CharacterFunctions::isWhitespace (c) || c == 0xB7 || c == '-'))
            out << juce::String::charToString (c);
    }
    return out;
}

void catalogArtworkForPlaylists (std::vector<std::array<juce::String, 3>> idNameCurator, std::function<void (ArtMap)> then)
{
    std::vector<std::array<juce::String, 3>> kept;
    std::set<juce::String> seen;
    // Each entry is id, name and curator. Entries without an id are dropped, and of several with
    // the same id the first one supplies the name and curator.
    for (const auto& e : idNameCurator)
        if (e[0].isNotEmpty() && seen.insert (e[0]).second)
            kept.push_back (e);
    if (kept.empty())
        return then ({});
    auto result = std::make_shared<ArtMap>();
    std::vector<std::array<juce::String, 3>> pending;
    for (const auto& e : kept)
    {
        if (auto hit = itunesCache().get ("playlist:" + e[0]))
            (*result)[e[0]] = *hit;
        else
            pending.push_back (e);
    }
    if (pending.empty())
        return then (*result);

    auto& provider = MusicKitProvider::shared();
    provider.withConfig ([&provider, keptCount = (int) kept.size(), pending, result, then = std::move (then)] (const WebApiConfig& cfg) mutable
    {
        auto run = [cfg, keptCount, pending, result, then] (const juce::String& sf)
        {
            juce::Logger::writeToLog ("[TBArt] pl batch keys=" + juce::String (keptCount) + " pending=" + juce::String ((int) pending.size()) + " sf=" + sf);
            auto finishAll = [result, keptCount, then]
            {
                juce::Logger::writeToLog ("[TBArt] pl batch resolved " + juce::String ((int) result->size()) + "/" + juce::String (keptCount));
                then (*result);
            };
            // One pass: every entry gets a bounded sub-lookup; `done` runs when all answered.
            auto pass = [result] (std::vector<std::array<juce::String, 3>> entries,
                                  std::function<void (const std::array<juce::String, 3>&, Found)> lookup, std::function<void()> done)
            {
                if (entries.empty())
                    return done();
                // Counts down the unanswered entries of this pass. An empty pass has already
                // called done above, because no answer would ever bring the count to zero.
                auto left = std::make_shared<size_t> (entries.size());
                for (const auto& e : entries)
                    gated ([e, lookup, result, left, done] (std::function<void()> release)
                    {
                        lookup (e, [e, result, left, done, release] (std::optional<juce::String> url)
                        {
                            release();
                            if (url)
                            {
                                (*result)[e[0]] = *url;
                                itunesCache().put ("playlist:" + e[0], *url);
                            }
                            if (--*left == 0)
                                done();
                        });
                    });
            };
            // The first pass looks for each playlist's own artwork; its completion starts a second
            // pass over the ids still absent from result.
            pass (pending, [cfg, sf] (const std::array<juce::String, 3>& e, Found f) { catalogPlaylistArtwork (cfg, e[0], e[1], e[2], sf, std::move (f)); },
                  [pass, pending, result, cfg, sf, finishAll]
            {
                std::vector<std::array<juce::String, 3>> missing;
                for (const auto& e : pending)
                    if (result->count (e[0]) == 0 && missing.size() < 12)
                        missing.push_back (e);
                pass (missing, [cfg, sf] (const std::array<juce::String, 3>& e, Found f) { playlistFirstTrackArtwork (cfg, e[0], sf, std::move (f)); },
                      finishAll);
            });
        };
        // Cache hits gathered above are still delivered.
        if (! cfg.available())
            return then (*result); // nothing to ask without the web API
        provider.storefront (cfg, run);
    });
}

void libraryArtworkOverrides (juce::Array<juce::var> songs, std::function<void (ArtMap)> then)
{
    bool anyMissing = false;
    for (const auto& s : songs)
        anyMissing = anyMissing || artworkUrl (s).isEmpty();
    // If each song has its own artwork there is nothing to override, and the empty map is returned
    // without a request.
    if (! anyMissing)
        return then ({});
    std::vector<std::pair<juce::String, juce::String>> pairs;
    std::set<juce::String> seen;
    for (const auto& s : songs)
    {
        const auto attr = rawAttr (s);
        const auto album = text (attr, "albumName"), artist = text (attr, "artistName");
        if (artworkUrl (s).isEmpty() && album.isNotEmpty() && seen.insert (artist + "|" + album).second)
            pairs.emplace_back (artist, album);
    }
    itunesArtworkForAlbums (std::move (pairs), [songs, then = std::move (then)] (ArtMap found)
    {
        if (found.empty())
            return then ({});
        ArtMap result;
        // Answers arrive by "artist|album" and are handed out by song id. All songs of a found
        // album get the URL, including one that had artwork of its own.
        for (const auto& s : songs)
        {
            const auto attr = rawAttr (s);
            if (! attr.hasProperty ("albumName"))
                continue;
            if (auto it = found.find (text (attr, "artistName") + "|" + text (attr, "albumName")); it != found.end())
                result[text (s, "id")] = it->second;
        }
        // The title index learns each song here, with the override if there is one and its own
        // artwork otherwise; remember skips those that have neither.
        for (const auto& s : songs)
        {
            const auto attr = rawAttr (s);
            auto it = result.find (text (s, "id"));
            AMArtTitleIndex::shared().remember (text (attr, "name"), text (attr, "artistName"), it != result.end() ? it->second : artworkUrl (s));
        }
        then (std::move (result));
    });
}

juce::Array<juce::var> applyingArtworkOverrides (const juce::Array<juce::var>& items, const ArtMap& overrides, const juce::String& albumKey)
{
    juce::Array<juce::var> out;
    for (const auto& item : items)
    {
        // Existing artwork wins over an override. Items are passed through in their order and none
        // is dropped, so the output lines up with the input.
        if (overrides.empty() || text (item, "artworkUrl").isNotEmpty())
        {
            out.add (item);
            continue;
        }
        // albumKey names the property that holds the second half of the key, so that lists storing
        // the album under different names can use the same overrides.
        auto it = overrides.find (text (item, "artist") + "|" + text (item, juce::Identifier (albumKey)));
        if (it == overrides.end() || item.getDynamicObject() == nullptr)
        {
            out.add (item);
            continue;
        }
        // A juce::var refers to a shared object, so setting the property on the item itself would
        // change the caller's list as well. The clone keeps the input as it was.
        auto copy = item.getDynamicObject()->clone();
        copy->setProperty ("artworkUrl", it->second);
        out.add (juce::var (copy.get()));
    }
    for (const auto& item : out)
        if (const auto art = item.getProperty ("artworkUrl", {}); art.isString())
            AMArtTitleIndex::shared().remember (text (item, "title"), text (item, "artist"), art.toString());
    return out;
}

void clearArtworkCachesForTests()
{
    {
        // The lock is held for this block alone, as the state below is not guarded by it.
        const std::lock_guard<std::mutex> g (itunesCache().lock);
        itunesCache().urls.clear();
    }
    onDemand() = {};
    // Lookups may still hold slots, so the peak restarts from the number running rather than from
    // zero, which would be lower than the truth.
    gate().peak = gate().running;
    AMArtTitleIndex::shared().clearForTests();
}

int artworkLookupsInFlightPeak() { return gate().peak; }
} // namespace korvo::applemusic
