#include "MusicBrainzManager.h"

#include "Utils/HttpClient.h"

namespace musicbrainz_detail
{
// Element names other than list items are matched without regard to case.
const juce::XmlElement* child (const juce::XmlElement* e, const char* name)
{
    if (e == nullptr)
        return nullptr;
    for (auto* c : e->getChildIterator())
        if (c->getTagName().equalsIgnoreCase (name))
            return c;
    return nullptr;
}

// List items are matched exactly.
std::vector<const juce::XmlElement*> items (const juce::XmlElement* e, const char* name)
{
    std::vector<const juce::XmlElement*> out;
    if (e != nullptr)
        for (auto* c : e->getChildIterator())
            if (c->getTagName() == name)
                out.push_back (c);
    return out;
}

const juce::XmlElement* firstItem (const juce::XmlElement* e, const char* name)
{
    auto all = items (e, name);
    return all.empty() ? nullptr : all.front();
}

juce::String text (const juce::XmlElement* e) { return e != nullptr ? OnlineService::boundedText (e->getAllSubText()) : juce::String(); }
juce::String childText (const juce::XmlElement* e, const char* name) { return text (child (e, name)); }
juce::String attribute (const juce::XmlElement* e, const char* name) { return e != nullptr ? e->getStringAttribute (name) : juce::String(); }

// The leading decimal integer of the text (0 without digits), kept in range.
int leadingInt (const juce::String& t)
{
    const auto s = t.trim();
    int i = 0;
    if (s.startsWithChar ('-') || s.startsWithChar ('+'))
        ++i;
    juce::int64 value = 0;
    for (; i < s.length() && juce::CharacterFunctions::isDigit (s[i]); ++i)
        value = std::min<juce::int64> (value * 10 + (s[i] - '0'), std::numeric_limits<int>::max());
    return (int) (s.startsWithChar ('-') ? -value : value);
}

// The value of a quoted key inside one JSON object's text: the text between the next two quotes.
juce::String valueOf (const juce::String& object, const juce::String& key)
{
    const int at = object.indexOf ("\"" + key + "\"");
    if (at < 0)
        return {};
    const int open = object.indexOfChar (at + key.length() + 2, '"');
    if (open < 0)
        return {};
    const int close = object.indexOfChar (open + 1, '"');
    if (close < 0)
        return {};
    return object.substring (open + 1, close);
}

bool flagIsTrue (const juce::String& object, const juce::String& key)
{
    return object.contains ("\"" + key + "\":true") || object.contains ("\"" + key + "\": true");
}
} // namespace musicbrainz_detail

using namespace musicbrainz_detail;

MusicBrainzManager::MusicBrainzManager()
    : MusicBrainzManager (OnlineService::readBaseUrl (OnlineService::musicBrainzBaseUrlKey, OnlineService::musicBrainzDefault),
                          OnlineService::readBaseUrl (OnlineService::coverArtArchiveBaseUrlKey, OnlineService::coverArtArchiveDefault))
{
}

MusicBrainzManager::MusicBrainzManager (const juce::String& baseUrl, const juce::String& coverArtBaseUrl)
    : host (baseUrl.trim().trimCharactersAtEnd ("/")), coverArtHost (coverArtBaseUrl.trim().trimCharactersAtEnd ("/"))
{
}

MusicBrainzManager::~MusicBrainzManager()
{
    mbWorker.stop();
}

void MusicBrainzManager::runAsync (std::function<void()> job) { mbWorker.run (std::move (job)); }

juce::String MusicBrainzManager::quotedPhrase (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

std::unique_ptr<juce::XmlElement> MusicBrainzManager::performQuery (const juce::String& entity, const juce::String& id,
                                                                    const juce::String& subResource, const juce::String& query)
{
    if (! mbWorker.isAlive())
        return nullptr;
    if (host.isEmpty())
    {
        lastError = "service switched off";
        return nullptr;
    }
    if (! OnlineService::waitForTurn ("musicbrainz", requestSpacingMs, mbWorker.stopTest()))
        return nullptr;

    juce::String url = host + "/ws/2/" + entity;
    if (id.isNotEmpty())
        url << "/" << id;
    if (subResource.isNotEmpty())
        url << "/" << subResource;
    if (query.isNotEmpty())
        url << "?" << query;

    const auto options = mbWorker.requestOptions ("Accept: application/xml");
    const auto response = HttpClient::get (url, options);
    if (! mbWorker.isAlive())
        return nullptr;

    lastStatusCode = response.statusCode;
    if (response.statusCode == 200 && response.body.isNotEmpty())
    {
        juce::String error;
        auto root = OnlineService::parseXml (response.body, error);
        if (root == nullptr)
            lastError = "XML parse error: " + error;
        return root;
    }
    lastError = response.errorSummary();
    return nullptr;
}

void MusicBrainzManager::searchArtist (const juce::String& name, int limit, ArtistCallback callback)
{
    runAsync ([this, name, limit, callback]
    {
        std::vector<MbArtistInfo> out;
        const auto query = "query=" + OnlineService::escapeQueryValue ("artist:" + quotedPhrase (name)) + "&limit=" + juce::String (limit);
        if (auto root = performQuery ("artist", {}, {}, query))
            for (auto* a : items (child (root.get(), "artist-list"), "artist"))
                out.push_back (parseArtist (a));
        mbWorker.post (callback, std::move (out));
    });
}

void MusicBrainzManager::searchRelease (const juce::String& searchQuery, int limit, ReleaseCallback callback)
{
    runAsync ([this, searchQuery, limit, callback]
    {
        std::vector<MbReleaseInfo> out;
        const auto query = "query=" + OnlineService::escapeQueryValue (searchQuery) + "&limit=" + juce::String (limit);
        if (auto root = performQuery ("release", {}, {}, query))
            for (auto* r : items (child (root.get(), "release-list"), "release"))
                out.push_back (parseRelease (r, false));
        mbWorker.post (callback, std::move (out));
    });
}

void MusicBrainzManager::lookupArtist (const juce::String& artistId, ArtistCallback callback)
{
    runAsync ([this, artistId, callback]
    {
        std::vector<MbArtistInfo> out;
        if (auto root = performQuery ("artist", artistId, {}, "inc=aliases+url-rels+tags+ratings+annotation"))
            if (auto* a = firstItem (root.get(), "artist"))
                out.push_back (parseArtist (a));
        mbWorker.post (callback, std::move (out));
    });
}

void MusicBrainzManager::lookupRelease (const juce::String& releaseId, ReleaseCallback callback)
{
    runAsync ([this, releaseId, callback]
    {
        std::vector<MbReleaseInfo> out;
        if (auto root = performQuery ("release", releaseId, {},
                                      "inc=artists+labels+recordings+release-groups+url-rels+discids+artist-credits+tags+ratings+annotation+isrcs"))
            if (auto* r = firstItem (root.get(), "release"))
            {
                out.push_back (parseRelease (r, true));
                out.back().coverArt = fetchCoverArt (out.back().id.isNotEmpty() ? out.back().id : releaseId);
            }
        mbWorker.post (callback, std::move (out));
    });
}

MbCoverArtInfo MusicBrainzManager::fetchCoverArt (const juce::String& releaseId)
{
    if (coverArtHost.isEmpty() || ! mbWorker.isAlive())
        return {};
    // The archive shares the MusicBrainz pace.
    if (! OnlineService::waitForTurn ("musicbrainz", requestSpacingMs, mbWorker.stopTest()))
        return {};
    const auto options = mbWorker.requestOptions ({});
    const auto response = HttpClient::get (coverArtHost + "/release/" + OnlineService::escapeQueryValue (releaseId), options);
    if (! mbWorker.isAlive())
        return {};
    lastStatusCode = response.statusCode;
    if (response.statusCode == 0)
    {
        lastError = "HTTP GET failed: 0";
        return {};
    }
    return parseCoverArtJson (response.body);
}

void MusicBrainzManager::findBestRelease (const juce::String& artist, const juce::String& title, ReleaseCallback callback)
{
    const auto query = "artist:" + quotedPhrase (artist) + " AND release:" + quotedPhrase (title);
    searchRelease (query, 10, [this, callback] (const std::vector<MbReleaseInfo>& releases)
    {
        if (releases.empty())
        {
            if (callback)
                callback (releases);
            return;
        }
        const MbReleaseInfo* chosen = &releases.front();
        for (const auto& r : releases)
            if (r.status == "Official")
            {
                chosen = &r;
                break;
            }
        lookupRelease (chosen->id, callback);
    });
}

//==============================================================================
juce::String MusicBrainzManager::parseArtistCredit (const juce::XmlElement* element)
{
    juce::String out;
    for (auto* credit : items (element, "name-credit"))
    {
        if (auto* name = child (credit, "name"))
            out << text (name);
        else if (auto* artist = child (credit, "artist"))
        {
            if (auto* artistName = child (artist, "name"))
                out << text (artistName);
        }
        const auto join = attribute (credit, "joinphrase");
        out << (join.isNotEmpty() ? join : juce::String (", "));
    }
    if (out.endsWith (", "))
        out = out.dropLastCharacters (2);
    return out;
}

std::vector<MbTag> MusicBrainzManager::parseTagList (const juce::XmlElement* element)
{
    std::vector<MbTag> out;
    for (auto* tag : items (child (element, "tag-list"), "tag"))
    {
        MbTag t { childText (tag, "name"), leadingInt (attribute (tag, "count")) };
        if (t.name.isNotEmpty())
            out.push_back (t);
    }
    return out;
}

MbRating MusicBrainzManager::parseRating (const juce::XmlElement* element)
{
    MbRating rating;
    if (auto* r = child (element, "rating"))
    {
        rating.value = (float) text (r).trim().getDoubleValue();
        rating.votesCount = leadingInt (attribute (r, "votes-count"));
    }
    return rating;
}

std::vector<MbUrlRelation> MusicBrainzManager::parseUrlRelations (const juce::XmlElement* element)
{
    std::vector<MbUrlRelation> out;
    for (auto* list : items (element, "url-relation-list"))
        for (auto* relation : items (list, "relation"))
        {
            MbUrlRelation r { attribute (relation, "type"), childText (relation, "target") };
            if (r.type.isNotEmpty() && r.target.isNotEmpty())
                out.push_back (r);
        }
    // Newer answers name the list by its target type.
    if (out.empty() && element != nullptr)
        for (auto* list : element->getChildIterator())
            if (list->getTagName() == "relation-list" && list->getStringAttribute ("target-type") == "url")
                for (auto* relation : items (list, "relation"))
                {
                    MbUrlRelation r { attribute (relation, "type"), childText (relation, "target") };
                    if (r.type.isNotEmpty() && r.target.isNotEmpty())
                        out.push_back (r);
                }
    return out;
}

MbArtistInfo MusicBrainzManager::parseArtist (const juce::XmlElement* e)
{
    MbArtistInfo a;
    a.id = attribute (e, "id");
    a.name = childText (e, "name");
    a.sortName = childText (e, "sort-name");
    a.type = attribute (e, "type");
    a.country = childText (e, "country");
    a.gender = childText (e, "gender");
    a.disambiguation = childText (e, "disambiguation");
    a.lifeSpanBegin = childText (child (e, "life-span"), "begin");
    a.lifeSpanEnd = childText (child (e, "life-span"), "end");
    a.area = childText (child (e, "area"), "name");
    a.beginArea = childText (child (e, "begin-area"), "name");
    a.tags = parseTagList (e);
    a.rating = parseRating (e);
    a.urlRelations = parseUrlRelations (e);
    return a;
}

MbReleaseInfo MusicBrainzManager::parseRelease (const juce::XmlElement* e, bool withMedia)
{
    MbReleaseInfo r;
    r.id = attribute (e, "id");
    r.title = childText (e, "title");
    r.artistCredit = parseArtistCredit (child (e, "artist-credit"));
    r.date = childText (e, "date");
    r.country = childText (e, "country");
    r.status = childText (e, "status");
    r.packaging = childText (e, "packaging");
    r.barcode = childText (e, "barcode");
    for (auto* info : items (child (e, "label-info-list"), "label-info"))
    {
        if (r.catalogNumber.isEmpty())
            r.catalogNumber = childText (info, "catalog-number");
        if (r.label.isEmpty())
            r.label = childText (child (info, "label"), "name");
        if (r.label.isNotEmpty() && r.catalogNumber.isNotEmpty())
            break;
    }
    r.disambiguation = childText (e, "disambiguation");
    r.asin = childText (e, "asin");

    size_t trackCount = 0;
    if (withMedia)
        for (auto* medium : items (child (e, "medium-list"), "medium"))
        {
            if (trackCount >= OnlineService::maxReleaseTracks)
                break;
            MbMediumInfo m;
            m.title = childText (medium, "title");
            m.position = leadingInt (childText (medium, "position"));
            m.format = childText (medium, "format");
            for (auto* track : items (child (medium, "track-list"), "track"))
            {
                if (trackCount++ >= OnlineService::maxReleaseTracks)
                    break;
                const auto* recording = child (track, "recording");
                MbTrackInfo t;
                t.id = attribute (track, "id");
                t.title = childText (track, "title");
                if (t.title.isEmpty())
                    t.title = childText (recording, "title");
                t.position = leadingInt (childText (track, "position"));
                t.lengthMs = leadingInt (childText (track, "length"));
                if (t.lengthMs == 0)
                    t.lengthMs = leadingInt (childText (recording, "length"));
                t.recordingId = attribute (recording, "id");
                t.artistCredit = parseArtistCredit (child (recording, "artist-credit"));
                if (t.artistCredit.isEmpty())
                    t.artistCredit = parseArtistCredit (child (track, "artist-credit"));
                t.isrc = text (firstItem (child (recording, "isrc-list"), "isrc"));
                if (t.isrc.isEmpty())
                    t.isrc = attribute (firstItem (child (recording, "isrc-list"), "isrc"), "id");
                m.tracks.push_back (t);
            }
            r.media.push_back (m);
        }

    const auto* group = child (e, "release-group");
    r.releaseGroupId = attribute (group, "id");
    r.releaseGroupType = attribute (group, "type");
    r.firstReleaseDate = childText (group, "first-release-date").trim();
    for (auto* type : items (child (group, "secondary-type-list"), "secondary-type"))
        r.secondaryTypes.add (text (type));
    r.tags = parseTagList (e);
    r.rating = parseRating (e);
    r.urlRelations = parseUrlRelations (e);
    return r;
}

MbCoverArtInfo MusicBrainzManager::parseCoverArtJson (const juce::String& body)
{
    MbCoverArtInfo info;
    const int key = body.indexOf ("\"images\"");
    if (key < 0)
        return info;
    const int open = body.indexOfChar (key, '[');
    if (open < 0)
        return info;

    // Walk the array, cutting out each direct object element with its nested objects.
    int squareDepth = 1, braceDepth = 0, objectStart = -1;
    bool inString = false;
    auto p = body.getCharPointer() + open + 1;
    for (int i = open + 1; ! p.isEmpty() && squareDepth > 0; ++i, ++p)
    {
        const auto c = *p;
        if (inString)
        {
            if (c == '\\')
            {
                ++p;
                ++i;
                if (p.isEmpty())
                    break;
            }
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[')
            ++squareDepth;
        else if (c == ']')
            --squareDepth;
        else if (c == '{')
        {
            if (braceDepth++ == 0 && squareDepth == 1)
                objectStart = i;
        }
        else if (c == '}' && braceDepth > 0)
        {
            if (--braceDepth == 0 && objectStart >= 0)
            {
                const auto object = body.substring (objectStart, i + 1);
                objectStart = -1;
                const bool hasThumbs = object.contains ("\"thumbnails\"");
                if (flagIsTrue (object, "front"))
                {
                    info.frontUrl = valueOf (object, "image");
                    if (hasThumbs)
                    {
                        info.frontSmallUrl = valueOf (object, "small");
                        info.frontLargeUrl = valueOf (object, "large");
                        info.front1200Url = valueOf (object, "1200");
                    }
                }
                else if (flagIsTrue (object, "back"))
                {
                    info.backUrl = valueOf (object, "image");
                    if (hasThumbs)
                    {
                        info.backSmallUrl = valueOf (object, "small");
                        info.backLargeUrl = valueOf (object, "large");
                    }
                }
                else
                {
                    const auto url = valueOf (object, "image");
                    if (url.isNotEmpty())
                        info.otherUrls.add (url);
                }
            }
        }
    }
    return info;
}
