#include "Online/AppleMusicArtwork.h"

#include "Online/MusicKitProvider.h"
#include "Utils/HttpClient.h"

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
    gate().waiting.push_back (std::move (task));
    startWaiting();
}

void startWaiting()
{
    auto& g = gate();
    while (g.running < lookupSlots && ! g.waiting.empty())
    {
        auto task = std::move (g.waiting.front());
        g.waiting.pop_front();
        ++g.running;
        g.peak = std::max (g.peak, g.running);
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
    std::set<juce::String> inflight, failed;
};
OnDemand& onDemand()
{
    static OnDemand o;
    return o;
}

void itunesSingle (const juce::String& term, const char* tail, Found then)
{
    auto& provider = MusicKitProvider::shared();
    provider.withConfig ([&provider, term, tail = juce::String (tail), then = std::move (then)] (const WebApiConfig& cfg)
    {
        auto base = cfg.itunesSearchBaseUrl;
        if (base.isEmpty())
            return then (std::nullopt);
        if (! base.endsWithChar ('/'))
            base << '/';
        const auto url = base + "search?term=" + encodeQueryValue (term) + tail;
        if (! juce::URL (url).isWellFormed())
            return then (std::nullopt);
        provider.offThread ([url]
        {
            HttpClient::Options options;
            options.timeoutMs = 15000;
            options.totalTimeoutMs = 30000;
            options.maxBodyBytes = 1024 * 1024;
            const auto r = HttpClient::get (url, options);
            if (r.statusCode == 0)
                return juce::var();
            const auto doc = juce::JSON::parse (r.body);
            const auto* results = doc.getDynamicObject() != nullptr ? doc.getProperty ("results", {}).getArray() : nullptr;
            if (results == nullptr || results->isEmpty())
                return juce::var();
            for (const auto& v : *results)
                if (v.getDynamicObject() == nullptr)
                    return juce::var();
            const auto art = results->getFirst().getProperty ("artworkUrl100", {});
            if (! art.isString())
                return juce::var();
            return juce::var (art.toString().replace ("100x100bb.jpg", "300x300bb.jpg"));
        },
        [then] (const juce::var& v) { then (v.isString() ? std::optional<juce::String> (v.toString()) : std::nullopt); });
    });
}

struct BatchEntry
{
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
            auto pending = std::make_shared<size_t> (misses.size());
            auto done = std::make_shared<std::function<void (ArtMap)>> (std::move (then));
            for (auto& miss : misses)
            {
                gated ([prefix, catalogType, storefront, miss, result, pending, done] (std::function<void()> release)
                {
                    auto finish = [prefix, key = miss.key, result, pending, done, release] (std::optional<juce::String> url)
                    {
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
                        miss.fallback (finish);
                    });
                });
            }
        };
        if (cfg.available())
            provider.storefront (cfg, [lookUp] (const juce::String& sf) mutable { lookUp (sf); });
        else
            lookUp ("US");
    });
}
} // namespace

juce::String artworkUrlSized (const juce::String& url, int size)
{
    if (url.isEmpty())
        return url;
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
    juce::StringArray pieces;
    juce::String current;
    const auto lower = textIn.toLowerCase();
    for (auto p = lower.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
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
    if (! url.startsWith ("http"))
        return;
    const auto t = amNormTitle (title);
    if (t.isEmpty())
        return;
    const auto both = t + "|" + amNormTitle (artist), only = t + "|";
    const std::lock_guard<std::mutex> g (lock);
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
    if (od.inflight.count (key) > 0 || od.failed.count (key) > 0)
        return;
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
        const auto key = artist + "|" + album;
        if (! seen.insert (key).second)
            continue;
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
        if (text (item, "artworkUrl").isNotEmpty() || title.isEmpty() || ! seen.insert (title).second)
            continue;
        entries.push_back ({ title, title, [title] (Found f) { itunesSearchArtistArtwork (title, std::move (f)); } });
    }
    runBatch ("artist:", "artists", std::move (entries), std::move (then));
}

void libraryArtworkOverrides (juce::Array<juce::var> songs, std::function<void (ArtMap)> then)
{
    bool anyMissing = false;
    for (const auto& s : songs)
        anyMissing = anyMissing || artworkUrl (s).isEmpty();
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
        for (const auto& s : songs)
        {
            const auto attr = rawAttr (s);
            if (! attr.hasProperty ("albumName"))
                continue;
            if (auto it = found.find (text (attr, "artistName") + "|" + text (attr, "albumName")); it != found.end())
                result[text (s, "id")] = it->second;
        }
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
        if (overrides.empty() || text (item, "artworkUrl").isNotEmpty())
        {
            out.add (item);
            continue;
        }
        auto it = overrides.find (text (item, "artist") + "|" + text (item, juce::Identifier (albumKey)));
        if (it == overrides.end() || item.getDynamicObject() == nullptr)
        {
            out.add (item);
            continue;
        }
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
        const std::lock_guard<std::mutex> g (itunesCache().lock);
        itunesCache().urls.clear();
    }
    onDemand() = {};
    gate().peak = gate().running;
    AMArtTitleIndex::shared().clearForTests();
}

int artworkLookupsInFlightPeak() { return gate().peak; }
} // namespace korvo::applemusic
