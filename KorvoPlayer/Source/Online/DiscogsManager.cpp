#include "DiscogsManager.h"

#include "Utils/ErrorLogger.h"
#include "Utils/HttpClient.h"

namespace discogs_detail
{
juce::String str (const juce::var& object, const char* key)
{
    const auto& v = object[key];
    if (v.isString())
        return OnlineService::boundedText (v.toString());
    if (v.isInt() || v.isInt64() || v.isBool())
        return v.toString();
    if (v.isDouble())
    {
        const double d = (double) v;
        return d == std::floor (d) && std::abs (d) < 1.0e15 ? juce::String ((juce::int64) d) : v.toString();
    }
    return {};
}

// Leading decimal integer of a text (white space and a sign allowed), 0 without digits.
juce::int64 leadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = (*p++ == '-');
    juce::int64 value = 0;
    for (; ! p.isEmpty() && *p >= '0' && *p <= '9'; ++p)
        value = std::min<juce::int64> (value * 10 + (*p - '0'), (juce::int64) 1 << 40);
    return negative ? -value : value;
}

int narrow (juce::int64 v) { return (int) juce::jlimit<juce::int64> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v); }

int integer (const juce::var& object, const char* key)
{
    const auto& v = object[key];
    if (v.isInt() || v.isInt64() || v.isBool())
        return narrow ((juce::int64) v);
    if (v.isDouble())
    {
        const double d = (double) v;
        return std::isfinite (d) ? narrow ((juce::int64) juce::jlimit (-1.0e12, 1.0e12, d)) : 0;
    }
    if (v.isString())
        return narrow (leadingInteger (v.toString()));
    return 0;
}

float real (const juce::var& object, const char* key)
{
    const auto& v = object[key];
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
        return (float) (double) v;
    if (v.isString())
        return (float) v.toString().getDoubleValue();
    return 0.0f;
}

template <typename Fn>
void forEachElement (const juce::var& value, Fn fn)
{
    if (auto* array = value.getArray())
        for (int i = 0; i < juce::jmin (array->size(), (int) OnlineService::maxReleaseTracks); ++i)
            fn (array->getReference (i));
}

std::vector<DgLabelInfo> labels (const juce::var& value)
{
    std::vector<DgLabelInfo> out;
    forEachElement (value, [&] (const juce::var& e)
    {
        if (e.getDynamicObject() != nullptr)
            out.push_back ({ str (e, "name"), str (e, "catno"), str (e, "entity_type"), str (e, "entity_type_name"),
                             integer (e, "id"), str (e, "resource_url") });
    });
    return out;
}

std::vector<DgArtistCredit> credits (const juce::var& value, bool namedOnly)
{
    std::vector<DgArtistCredit> out;
    forEachElement (value, [&] (const juce::var& e)
    {
        auto credit = DiscogsManager::parseArtistCredit (e);
        if (! namedOnly || credit.name.isNotEmpty())
            out.push_back (credit);
    });
    return out;
}

juce::String countryOf (const juce::var& object)
{
    const auto country = str (object, "country");
    return country == "Unknown" ? juce::String() : country;
}
} // namespace discogs_detail

using namespace discogs_detail;

DiscogsManager::DiscogsManager (TokenProvider provider)
    : DiscogsManager (OnlineService::readBaseUrl (OnlineService::discogsBaseUrlKey, OnlineService::discogsDefault), std::move (provider))
{
}

DiscogsManager::DiscogsManager (const juce::String& baseUrl, TokenProvider provider)
    : host (baseUrl.trim().trimCharactersAtEnd ("/")), tokenProvider (std::move (provider))
{
}

DiscogsManager::~DiscogsManager() { worker.stop(); }

juce::String DiscogsManager::buildSearchQuery (const juce::String& q, const juce::String& type, const juce::String& artist,
                                               const juce::String& releaseTitle, int perPage)
{
    juce::String out;
    const std::pair<const char*, juce::String> pairs[] = { { "q", q }, { "type", type }, { "artist", artist }, { "release_title", releaseTitle } };
    for (const auto& [key, value] : pairs)
        if (value.isNotEmpty())
            out << (out.isEmpty() ? "" : "&") << key << "=" << OnlineService::escapeQueryValue (value);
    out << (out.isEmpty() ? "" : "&") << "per_page=" << perPage;
    return out;
}

juce::var DiscogsManager::performGetJson (const juce::String& path)
{
    if (! worker.isAlive())
        return {};
    const auto token = tokenProvider ? tokenProvider().trim() : juce::String();
    if (host.isEmpty() || token.isEmpty())
    {
        // The service refuses anonymous searches; asking would only earn a 401.
        lastStatusCode = 0;
        lastError = host.isEmpty() ? "service switched off" : "no Discogs token";
        return {};
    }
    if (! OnlineService::waitForTurn ("discogs", requestSpacingMs, worker.stopTest()))
        return {};

    const auto options = worker.requestOptions ("Accept: application/json\r\nAuthorization: Discogs token=" + token);
    const auto response = HttpClient::get (host + path, options);
    if (! worker.isAlive())
        return {};

    lastStatusCode = response.statusCode;
    const auto loggedPath = path.substring (0, 120);
    if (response.statusCode == 200 && response.body.isNotEmpty())
    {
        juce::var parsed;
        juce::String error;
        if (OnlineService::parseJson (response.body, parsed, error))
            return parsed;
        lastError = "JSON parse error";
        ErrorLogger::appendLine ("[WARN] [Discogs] JSON parse failed for " + loggedPath);
        return {};
    }
    lastError = response.errorSummary();
    ErrorLogger::appendLine ("[WARN] [Discogs] GET " + loggedPath + " -> " + lastError);
    return {};
}

template <typename Info>
void DiscogsManager::fetchHits (const juce::String& path, Info (*parseHit) (const juce::var&),
                                std::function<void (const std::vector<Info>&)> callback)
{
    runAsync ([this, path, parseHit, callback]
    {
        std::vector<Info> out;
        const auto answer = performGetJson (path);
        forEachElement (answer["results"], [&] (const juce::var& e)
        {
            if (e.getDynamicObject() != nullptr)
                out.push_back (parseHit (e));
        });
        worker.post (callback, std::move (out));
    });
}

template <typename Info>
void DiscogsManager::fetchOne (const juce::String& path, Info (*parse) (const juce::var&),
                               std::function<void (const std::vector<Info>&)> callback)
{
    runAsync ([this, path, parse, callback]
    {
        std::vector<Info> out;
        const auto answer = performGetJson (path);
        if (answer.getDynamicObject() != nullptr)
            out.push_back (parse (answer));
        worker.post (callback, std::move (out));
    });
}

void DiscogsManager::searchRelease (const juce::String& artist, const juce::String& releaseTitle, int perPage, ReleaseCallback callback)
{
    fetchHits ("/database/search?" + buildSearchQuery ({}, "release", artist, releaseTitle, perPage), &parseReleaseHit, std::move (callback));
}

void DiscogsManager::searchArtist (const juce::String& name, int perPage, ArtistCallback callback)
{
    fetchHits ("/database/search?" + buildSearchQuery (name, "artist", {}, {}, perPage), &parseArtistHit, std::move (callback));
}

void DiscogsManager::lookupRelease (int releaseId, ReleaseCallback callback)
{
    fetchOne ("/releases/" + juce::String (releaseId), &parseRelease, std::move (callback));
}

void DiscogsManager::lookupMaster (int masterId, MasterCallback callback)
{
    fetchOne ("/masters/" + juce::String (masterId), &parseMaster, std::move (callback));
}

void DiscogsManager::lookupArtist (int artistId, ArtistCallback callback)
{
    fetchOne ("/artists/" + juce::String (artistId), &parseArtist, std::move (callback));
}

int DiscogsManager::scoreHit (const DgReleaseInfo& hit)
{
    int score = hit.community.have;
    for (const auto& format : hit.formats)
        for (const auto& description : format.descriptions)
            if (description == "Album")
                score += 30;
    if (hit.masterId != 0)
        score += 20;
    if (hit.year > 0)
        score += 10;
    return score;
}

void DiscogsManager::findBestRelease (const juce::String& artist, const juce::String& title, ReleaseCallback callback)
{
    // The continuations run from posted results, which never arrive once the client ends.
    searchRelease (artist, title, 15, [this, callback] (const std::vector<DgReleaseInfo>& hits)
    {
        if (hits.empty())
        {
            if (callback)
                callback ({});
            return;
        }
        const DgReleaseInfo* chosen = &hits.front();
        int best = scoreHit (*chosen);
        for (const auto& hit : hits)
            if (const int s = scoreHit (hit); s > best)
            {
                best = s;
                chosen = &hit;
            }
        if (chosen->masterId == 0)
        {
            lookupRelease (chosen->id, callback);
            return;
        }
        const int hitId = chosen->id;
        lookupMaster (chosen->masterId, [this, hitId, callback] (const std::vector<DgMasterInfo>& masters)
        {
            int releaseId = hitId, masterYear = 0;
            if (! masters.empty())
            {
                masterYear = masters.front().year;
                if (masters.front().mainRelease > 0)
                    releaseId = masters.front().mainRelease;
            }
            lookupRelease (releaseId, [masterYear, callback] (const std::vector<DgReleaseInfo>& releases)
            {
                auto out = releases;
                if (! out.empty() && masterYear > 0 && masterYear != out.front().year)
                {
                    out.front().year = masterYear;
                    out.front().released = out.front().releasedFormatted = juce::String (masterYear);
                }
                if (callback)
                    callback (out);
            });
        });
    });
}

void DiscogsManager::findBestArtist (const juce::String& name, ArtistCallback callback)
{
    searchArtist (name, 5, [this, name, callback] (const std::vector<DgArtistInfo>& hits)
    {
        if (hits.empty())
        {
            if (callback)
                callback ({});
            return;
        }
        const DgArtistInfo* chosen = &hits.front();
        const auto wanted = OnlineService::lowerCase (name);
        for (const auto& hit : hits)
            if (OnlineService::lowerCase (hit.name) == wanted)
            {
                chosen = &hit;
                break;
            }
        lookupArtist (chosen->id, callback);
    });
}

//==============================================================================
DgArtistCredit DiscogsManager::parseArtistCredit (const juce::var& e)
{
    if (e.getDynamicObject() == nullptr)
        return {};
    return { str (e, "name"), str (e, "anv"), str (e, "join"), str (e, "role"), str (e, "tracks"), integer (e, "id"), str (e, "resource_url") };
}

juce::String DiscogsManager::joinArtistCredits (const std::vector<DgArtistCredit>& list)
{
    juce::String out;
    for (size_t i = 0; i < list.size(); ++i)
    {
        out << (list[i].anv.isNotEmpty() ? list[i].anv : list[i].name);
        if (i + 1 < list.size())
            out << (list[i].join.isEmpty() ? juce::String (", ") : " " + list[i].join + " ");
    }
    return out;
}

juce::StringArray DiscogsManager::parseStringArray (const juce::var& value)
{
    juce::StringArray out;
    forEachElement (value, [&] (const juce::var& e)
    {
        out.add (e.isString() || e.isInt() || e.isInt64() || e.isDouble() || e.isBool() ? e.toString() : juce::String());
    });
    return out;
}

int DiscogsManager::durationTextToMs (const juce::String& text)
{
    if (text.isEmpty())
        return 0;
    juce::StringArray parts;
    parts.addTokens (text, ":", "");
    juce::int64 total = 0, weight = 1;
    for (int i = parts.size() - 1; i >= 0; --i)
    {
        total += leadingInteger (parts[i]) * weight;
        weight = std::min<juce::int64> (weight * 60, (juce::int64) 1 << 30);
        total = juce::jlimit<juce::int64> (-((juce::int64) 1 << 40), (juce::int64) 1 << 40, total);
    }
    return narrow (total * 1000);
}

void DiscogsManager::parseTrackInto (const juce::var& e, DgTrackInfo& track, int depth)
{
    if (e.getDynamicObject() == nullptr)
        return;
    track.position = str (e, "position");
    track.title = str (e, "title");
    track.type = e.hasProperty ("type_") ? str (e, "type_") : juce::String ("track");
    track.durationMs = durationTextToMs (str (e, "duration"));
    track.extraArtists = credits (e["extraartists"], true);
    // Answers are depth-bounded when parsed; this keeps a hand-built value bounded too.
    if (depth < OnlineService::maxAnswerDepth)
        forEachElement (e["sub_tracks"], [&] (const juce::var& s)
        {
            DgTrackInfo sub;
            parseTrackInto (s, sub, depth + 1);
            track.subTracks.push_back (std::move (sub));
        });
}

std::vector<DgTrackInfo> DiscogsManager::parseTracklist (const juce::var& value)
{
    std::vector<DgTrackInfo> out;
    forEachElement (value, [&] (const juce::var& e)
    {
        DgTrackInfo track;
        parseTrackInto (e, track);
        out.push_back (std::move (track));
    });
    return out;
}

std::vector<DgImageInfo> DiscogsManager::parseImages (const juce::var& value)
{
    std::vector<DgImageInfo> out;
    forEachElement (value, [&] (const juce::var& e)
    {
        if (e.getDynamicObject() == nullptr)
            return;
        DgImageInfo image { str (e, "type"), str (e, "uri"), str (e, "uri150"), integer (e, "width"), integer (e, "height") };
        if (image.uri.isNotEmpty())
            out.push_back (image);
    });
    return out;
}

std::vector<DgVideoInfo> DiscogsManager::parseVideos (const juce::var& value)
{
    std::vector<DgVideoInfo> out;
    forEachElement (value, [&] (const juce::var& e)
    {
        if (e.getDynamicObject() == nullptr)
            return;
        DgVideoInfo video { str (e, "uri"), str (e, "title"), str (e, "description"), integer (e, "duration") };
        if (video.uri.isNotEmpty())
            out.push_back (video);
    });
    return out;
}

DgCommunityInfo DiscogsManager::parseCommunity (const juce::var& e)
{
    DgCommunityInfo c;
    if (e.getDynamicObject() == nullptr)
        return c;
    c.have = integer (e, "have");
    c.want = integer (e, "want");
    const auto& rating = e["rating"];
    if (rating.getDynamicObject() != nullptr)
    {
        c.ratingCount = integer (rating, "count");
        c.ratingAverage = real (rating, "average");
    }
    return c;
}

DgReleaseInfo DiscogsManager::parseRelease (const juce::var& e)
{
    DgReleaseInfo r;
    if (e.getDynamicObject() == nullptr)
        return r;
    r.id = integer (e, "id");
    r.title = str (e, "title");
    r.artists = credits (e["artists"], false);
    r.artistName = joinArtistCredits (r.artists);
    r.artistsSort = str (e, "artists_sort");
    r.labels = labels (e["labels"]);
    r.companies = labels (e["companies"]);
    forEachElement (e["formats"], [&] (const juce::var& f)
    {
        if (f.getDynamicObject() != nullptr)
            r.formats.push_back ({ str (f, "name"), str (f, "qty"), str (f, "text"), parseStringArray (f["descriptions"]) });
    });
    r.genres = parseStringArray (e["genres"]);
    r.styles = parseStringArray (e["styles"]);
    r.country = countryOf (e);
    r.released = str (e, "released");
    r.releasedFormatted = str (e, "released_formatted");
    r.year = integer (e, "year");
    r.masterId = integer (e, "master_id");
    r.masterUrl = str (e, "master_url");
    r.status = str (e, "status");
    r.dataQuality = str (e, "data_quality");
    r.notes = str (e, "notes");
    r.tracklist = parseTracklist (e["tracklist"]);
    r.images = parseImages (e["images"]);
    r.videos = parseVideos (e["videos"]);
    forEachElement (e["identifiers"], [&] (const juce::var& i)
    {
        if (i.getDynamicObject() != nullptr)
            r.identifiers.push_back ({ str (i, "type"), str (i, "value"), str (i, "description") });
    });
    r.community = parseCommunity (e["community"]);
    r.numForSale = integer (e, "num_for_sale");
    r.lowestPrice = real (e, "lowest_price");
    r.uri = str (e, "uri");
    return r;
}

DgMasterInfo DiscogsManager::parseMaster (const juce::var& e)
{
    DgMasterInfo m;
    if (e.getDynamicObject() == nullptr)
        return m;
    m.id = integer (e, "id");
    m.title = str (e, "title");
    m.artists = credits (e["artists"], false);
    m.artistName = joinArtistCredits (m.artists);
    m.year = integer (e, "year");
    m.genres = parseStringArray (e["genres"]);
    m.styles = parseStringArray (e["styles"]);
    m.mainRelease = integer (e, "main_release");
    m.mainReleaseUrl = str (e, "main_release_url");
    m.mostRecentReleaseUrl = str (e, "most_recent_release_url");
    m.tracklist = parseTracklist (e["tracklist"]);
    m.images = parseImages (e["images"]);
    m.videos = parseVideos (e["videos"]);
    m.versionsUrl = str (e, "versions_url");
    m.dataQuality = str (e, "data_quality");
    m.numForSale = integer (e, "num_for_sale");
    m.lowestPrice = real (e, "lowest_price");
    m.uri = str (e, "uri");
    return m;
}

DgArtistInfo DiscogsManager::parseArtist (const juce::var& e)
{
    DgArtistInfo a;
    if (e.getDynamicObject() == nullptr)
        return a;
    a.id = integer (e, "id");
    a.name = str (e, "name");
    a.realName = str (e, "realname");
    a.profile = str (e, "profile");
    a.dataQuality = str (e, "data_quality");
    a.nameVariations = parseStringArray (e["namevariations"]);
    a.urls = parseStringArray (e["urls"]);
    a.aliases = credits (e["aliases"], true);
    a.images = parseImages (e["images"]);
    a.releasesUrl = str (e, "releases_url");
    a.resourceUrl = str (e, "resource_url");
    a.uri = str (e, "uri");
    return a;
}

DgReleaseInfo DiscogsManager::parseReleaseHit (const juce::var& e)
{
    DgReleaseInfo r;
    if (e.getDynamicObject() == nullptr)
        return r;
    r.id = integer (e, "id");
    r.title = str (e, "title");
    r.country = countryOf (e);
    r.year = narrow (leadingInteger (str (e, "year")));
    r.masterId = integer (e, "master_id");
    r.masterUrl = str (e, "master_url");
    r.uri = str (e, "uri");
    r.genres = parseStringArray (e["genre"]);
    r.styles = parseStringArray (e["style"]);
    const auto labelNames = parseStringArray (e["label"]);
    if (! labelNames.isEmpty())
        r.labels.push_back ({ labelNames[0], str (e, "catno"), "1", "Label", 0, {} });
    r.formats.push_back ({ {}, {}, {}, parseStringArray (e["format"]) });
    r.community = parseCommunity (e["community"]);
    return r;
}

DgArtistInfo DiscogsManager::parseArtistHit (const juce::var& e)
{
    DgArtistInfo a;
    if (e.getDynamicObject() == nullptr)
        return a;
    a.id = integer (e, "id");
    a.name = str (e, "title");
    a.uri = str (e, "uri");
    a.resourceUrl = str (e, "resource_url");
    return a;
}
