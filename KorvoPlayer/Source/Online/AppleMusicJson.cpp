#include "Online/AppleMusicJson.h"
#include "Utils/SafeFileIO.h"

#include <charconv>
#include <cmath>
#include <string>

namespace korvo::applemusic
{
namespace
{
// Writes straight into one growing buffer: the engine polls the now-playing report, and a
// stream plus a juce::String per character cost more than building the report itself.
class JsonWriter
{
public:
    static constexpr int maxDepth = 64;
    std::string out;

    bool value (const juce::var& v, int depth)
    {
        if (depth > maxDepth)
            return false;
        if (v.isVoid() || v.isUndefined())
            out += "null";
        else if (v.isBool())
            out += static_cast<bool> (v) ? "true" : "false";
        else if (v.isInt() || v.isInt64())
            integer (static_cast<juce::int64> (v));
        else if (v.isDouble())
            return number (static_cast<double> (v));
        else if (v.isString())
            text (v.toString().getCharPointer());
        else if (const auto* arr = v.getArray())
        {
            out += '[';
            for (int i = 0; i < arr->size(); ++i)
            {
                if (i > 0)
                    out += ',';
                if (! value (arr->getReference (i), depth + 1))
                    return false;
            }
            out += ']';
        }
        else if (auto* obj = v.getDynamicObject())
            return members (obj->getProperties(), depth);
        else
            return false; // methods, binary data, plain objects
        return true;
    }

private:
    using Member = const juce::NamedValueSet::NamedValue*;
    // One list per depth, reused by every object at that depth: an object's children sort at
    // the next depth, so its own list stays put while they are written.
    std::vector<std::vector<Member>> sortedByDepth = std::vector<std::vector<Member>> (maxDepth + 1);

    bool members (const juce::NamedValueSet& props, int depth)
    {
        auto& sorted = sortedByDepth[(size_t) depth];
        sorted.clear();
        for (const auto& p : props)
            sorted.push_back (&p);
        // Code point order, as juce::String::compare gives it.
        std::sort (sorted.begin(), sorted.end(),
                   [] (Member a, Member b) { return a->name.getCharPointer().compare (b->name.getCharPointer()) < 0; });
        out += '{';
        for (size_t i = 0; i < sorted.size(); ++i)
        {
            if (i > 0)
                out += ',';
            text (sorted[i]->name.getCharPointer());
            out += ':';
            if (! value (sorted[i]->value, depth + 1))
                return false;
        }
        out += '}';
        return true;
    }

    void integer (juce::int64 n)
    {
        char buffer[24];
        out.append (buffer, (size_t) (std::to_chars (buffer, buffer + sizeof (buffer), n).ptr - buffer));
    }

    bool number (double d)
    {
        if (! std::isfinite (d))
            return false;
        if (d == std::floor (d) && std::abs (d) < 9.0e15)
        {
            integer ((juce::int64) d);
            return true;
        }
        // "%.17f" with the zeros trimmed. Huge values keep JUCE's own formatting, which cuts
        // them at its buffer's length.
        if (std::abs (d) >= 1.0e16)
        {
            out += juce::String (d, 17).trimCharactersAtEnd ("0").toStdString();
            return true;
        }
        char buffer[64];
        auto end = std::to_chars (buffer, buffer + sizeof (buffer), d, std::chars_format::fixed, 17).ptr;
        while (end > buffer && end[-1] == '0')
            --end;
        out.append (buffer, (size_t) (end - buffer));
        return true;
    }

    void text (juce::CharPointer_UTF8 s)
    {
        out += '"';
        for (auto* p = s.getAddress(); *p != 0;)
        {
            const auto* plain = p;
            while ((unsigned char) *p >= 0x20 && (unsigned char) *p < 0x80 && *p != '"' && *p != '\\')
                ++p;
            out.append (plain, (size_t) (p - plain));
            if (*p == 0)
                break;
            juce::CharPointer_UTF8 next (p);
            const auto c = next.getAndAdvance();
            p = next.getAddress();
            switch (c)
            {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20)
                        out += ("\\u" + juce::String::toHexString ((int) c).paddedLeft ('0', 4)).toStdString();
                    else
                    {
                        // Decoded and written again, so a stray byte comes out as it always has.
                        char encoded[8] = {};
                        juce::CharPointer_UTF8 w (encoded);
                        w.write (c);
                        out.append (encoded, (size_t) (w.getAddress() - encoded));
                    }
            }
        }
        out += '"';
    }
};

juce::var member (const juce::var& obj, const char* key) { return obj.getProperty (key, {}); }

std::optional<juce::int64> integer (const juce::var& v)
{
    if (v.isInt() || v.isInt64())
        return static_cast<juce::int64> (v);
    if (v.isDouble() && std::isfinite ((double) v))
        return static_cast<juce::int64> (std::trunc ((double) v));
    return std::nullopt;
}

juce::String idOf (const juce::var& resource) { return text (resource, "id"); }

juce::String webArt (const juce::String& url) { return url.startsWith ("http") ? url : juce::String(); }

juce::String editorialShort (const juce::var& attr) { return text (rawObj (member (attr, "editorialNotes")), "short"); }

void setDuration (juce::DynamicObject& o, const juce::var& attr)
{
    if (auto ms = integer (member (attr, "durationInMillis")))
        o.setProperty ("durationMs", *ms);
}
} // namespace

juce::String jsonString (const juce::var& value)
{
    if (value.getArray() == nullptr && value.getDynamicObject() == nullptr)
        return "{}";
    JsonWriter writer;
    writer.out.reserve (4096);
    if (! writer.value (value, 0))
        return "{}";
    return juce::String::fromUTF8 (writer.out.data(), (int) writer.out.size());
}

juce::var object (std::initializer_list<std::pair<juce::Identifier, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : members)
        o->setProperty (k, v);
    return juce::var (o);
}

juce::String text (const juce::var& obj, const juce::Identifier& key)
{
    const auto v = obj.getProperty (key, {});
    return v.isString() ? v.toString() : juce::String();
}

juce::var parseBody (const juce::MemoryBlock& body)
{
    if (body.isEmpty())
        return rawObj ({});
    // Bounded: the framework's parser recurses once per level of a service's reply.
    juce::var parsed;
    juce::String unread;
    if (! korvo::safeio::parseJson (juce::String::fromUTF8 (static_cast<const char*> (body.getData()), (int) body.getSize()), parsed, unread))
        return rawObj ({});
    return rawObj (parsed);
}

std::optional<juce::StringArray> parseIdList (const juce::String& idsJson, juce::String& refusal)
{
    // Sixty thousand ids and more; an array of texts is one level deep.
    constexpr korvo::safeio::Limits limits { 1024 * 1024, 2 };
    juce::var parsed;
    if (juce::String error; ! korvo::safeio::parseBoundedJson (idsJson, parsed, error, limits))
    {
        if ((juce::int64) idsJson.getNumBytesAsUTF8() > limits.maxBytes || ! korvo::safeio::jsonNestsWithin (idsJson, limits.maxDepth))
        {
            refusal = "ids refused: " + error;
            juce::Logger::writeToLog ("[AppleMusic] " + refusal);
        }
        return std::nullopt;
    }
    const auto* list = parsed.getArray();
    if (list == nullptr)
        return std::nullopt;
    juce::StringArray ids;
    for (const auto& id : *list)
    {
        if (! id.isString())
            return std::nullopt;
        ids.add (id.toString());
    }
    return ids;
}

juce::var rawObj (const juce::var& value) { return value.getDynamicObject() != nullptr ? value : object(); }

juce::Array<juce::var> rawItems (const juce::var& obj)
{
    juce::Array<juce::var> out;
    if (const auto* arr = member (obj, "data").getArray())
        for (const auto& v : *arr)
            if (v.getDynamicObject() != nullptr)
                out.add (v);
    return out;
}

juce::var rawAttr (const juce::var& resource) { return rawObj (member (resource, "attributes")); }

juce::String rawArtwork (const juce::var& attributes, int size)
{
    const auto url = text (rawObj (member (attributes, "artwork")), "url");
    return url.replace ("{w}", juce::String (size)).replace ("{h}", juce::String (size));
}

juce::String rawPreview (const juce::var& attributes)
{
    if (const auto* arr = member (attributes, "previews").getArray(); arr != nullptr && ! arr->isEmpty())
        return text (arr->getFirst(), "url");
    return {};
}

juce::String rawGenres (const juce::var& attributes)
{
    if (const auto* arr = member (attributes, "genreNames").getArray(); arr != nullptr && ! arr->isEmpty() && arr->getFirst().isString())
        return arr->getFirst().toString();
    return {};
}

juce::String artworkUrl (const juce::var& resource) { return webArt (rawArtwork (rawAttr (resource), 300)); }

bool isCloudPlayable (const juce::var& song)
{
    const auto attr = rawAttr (song);
    if (text (attr, "url").isNotEmpty())
        return true;
    if (const auto* variants = member (attr, "audioVariants").getArray(); variants != nullptr && ! variants->isEmpty())
        return true;
    const auto id = idOf (song);
    return id.startsWith ("i.") || id.startsWith ("pl.");
}

bool isLocalEntry (const juce::var& item)
{
    const auto v = member (item, "local");
    return v.isBool() && static_cast<bool> (v);
}

bool isCatalogShapedId (const juce::String& id)
{
    if (id.isEmpty() || id.length() > 12)
        return false;
    // Decimal digit blocks of Unicode: each runs ten code points from its zero.
    static constexpr juce::juce_wchar zeros[] = { 0x30, 0x660, 0x6F0, 0x7C0, 0x966, 0x9E6, 0xA66, 0xAE6, 0xB66, 0xBE6, 0xC66,
                                                  0xCE6, 0xD66, 0xDE6, 0xE50, 0xED0, 0xF20, 0x1040, 0x1090, 0x17E0, 0x1810,
                                                  0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620,
                                                  0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10 };
    for (auto p = id.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        bool numeric = false;
        for (auto z : zeros)
            numeric = numeric || (c >= z && c < z + 10);
        if (! numeric)
            return false;
    }
    return true;
}

juce::var trackJson (const juce::var& song, const std::optional<juce::String>& artworkOverride)
{
    const auto attr = rawAttr (song);
    auto v = object ({ { "id", idOf (song) }, { "kind", "song" }, { "title", text (attr, "name") },
                       { "artist", text (attr, "artistName") }, { "album", text (attr, "albumName") },
                       { "artworkUrl", artworkOverride ? *artworkOverride : artworkUrl (song) },
                       { "previewUrl", rawPreview (attr) }, { "url", text (attr, "url") } });
    auto& o = *v.getDynamicObject();
    setDuration (o, attr);
    if (auto n = integer (member (attr, "trackNumber")))
        o.setProperty ("trackNumber", *n);
    if (! isCloudPlayable (song))
        o.setProperty ("local", true);
    return v;
}

juce::var trackJsonOfTrack (const juce::var& track)
{
    auto v = trackJson (track);
    auto& o = *v.getDynamicObject();
    o.removeProperty ("local");
    const auto id = idOf (track);
    if (text (rawAttr (track), "url").isEmpty() && ! id.startsWith ("i.") && ! id.startsWith ("pl."))
        o.setProperty ("local", true);
    return v;
}

juce::var albumJson (const juce::var& album, const std::optional<juce::String>& artworkOverride)
{
    const auto attr = rawAttr (album);
    return object ({ { "id", idOf (album) }, { "kind", "album" }, { "title", text (attr, "name") },
                     { "artist", text (attr, "artistName") },
                     { "artworkUrl", artworkOverride ? *artworkOverride : artworkUrl (album) },
                     { "trackCount", integer (member (attr, "trackCount")).value_or (0) },
                     { "genre", rawGenres (attr) }, { "url", text (attr, "url") } });
}

juce::var artistJson (const juce::var& artist)
{
    const auto attr = rawAttr (artist);
    return object ({ { "id", idOf (artist) }, { "kind", "artist" }, { "title", text (attr, "name") }, { "artist", text (attr, "name") },
                     { "artworkUrl", artworkUrl (artist) }, { "genre", rawGenres (attr) }, { "url", text (attr, "url") } });
}

juce::var playlistJson (const juce::var& playlist)
{
    const auto attr = rawAttr (playlist);
    return object ({ { "id", idOf (playlist) }, { "kind", "playlist" }, { "title", text (attr, "name") },
                     { "artist", text (attr, "curatorName") }, { "curator", text (attr, "curatorName") },
                     { "artworkUrl", artworkUrl (playlist) }, { "url", text (attr, "url") } });
}

juce::var stationJson (const juce::var& station)
{
    const auto attr = rawAttr (station);
    return object ({ { "id", idOf (station) }, { "kind", "station" }, { "title", text (attr, "name") },
                     { "artist", editorialShort (attr) }, { "artworkUrl", artworkUrl (station) }, { "url", text (attr, "url") } });
}

juce::var musicVideoJson (const juce::var& video)
{
    const auto attr = rawAttr (video);
    auto v = object ({ { "id", idOf (video) }, { "kind", "music-video" }, { "title", text (attr, "name") },
                       { "artist", text (attr, "artistName") }, { "artworkUrl", artworkUrl (video) },
                       { "previewUrl", rawPreview (attr) }, { "url", text (attr, "url") }, { "genre", rawGenres (attr) } });
    setDuration (*v.getDynamicObject(), attr);
    return v;
}

juce::var recordLabelJson (const juce::var& label)
{
    const auto attr = rawAttr (label);
    return object ({ { "id", idOf (label) }, { "kind", "record-label" }, { "title", text (attr, "name") }, { "artist", "" },
                     { "artworkUrl", "" }, { "url", text (attr, "url") } });
}

juce::var curatorJson (const juce::var& item, const juce::String& kind)
{
    const auto attr = rawAttr (item);
    return object ({ { "id", idOf (item) }, { "kind", kind }, { "title", text (attr, "name") }, { "artist", "Apple Music" },
                     { "artworkUrl", artworkUrl (item) }, { "url", text (attr, "url") } });
}

juce::var rawItemJson (const juce::var& resource)
{
    const auto type = text (resource, "type");
    const auto attr = rawAttr (resource);
    const auto id = idOf (resource);
    const auto name = text (attr, "name");
    const auto art = rawArtwork (attr, 300);
    const auto url = text (attr, "url");

    if (type == "songs" || type == "library-songs")
    {
        const auto catalogId = text (rawObj (member (attr, "playParams")), "catalogId");
        auto v = object ({ { "id", catalogId.isNotEmpty() ? catalogId : id }, { "kind", "song" }, { "title", name },
                           { "artist", text (attr, "artistName") }, { "album", text (attr, "albumName") }, { "artworkUrl", art },
                           { "previewUrl", rawPreview (attr) }, { "url", url } });
        auto& o = *v.getDynamicObject();
        if (const auto d = member (attr, "durationInMillis"); d.isInt() || d.isInt64())
            o.setProperty ("durationMs", d);
        if (const auto n = member (attr, "trackNumber"); n.isInt() || n.isInt64())
            o.setProperty ("trackNumber", n);
        if (catalogId.isEmpty() && url.isEmpty())
            o.setProperty ("local", true);
        return v;
    }
    if (type == "albums" || type == "library-albums")
    {
        const auto n = member (attr, "trackCount");
        return object ({ { "id", id }, { "kind", "album" }, { "title", name }, { "artist", text (attr, "artistName") }, { "artworkUrl", art },
                         { "trackCount", (n.isInt() || n.isInt64()) ? n : juce::var (0) }, { "genre", rawGenres (attr) }, { "url", url } });
    }
    if (type == "artists")
        return object ({ { "id", id }, { "kind", "artist" }, { "title", name }, { "artist", name }, { "genre", rawGenres (attr) }, { "url", url } });
    if (type == "playlists" || type == "library-playlists")
    {
        const auto curator = text (attr, "curatorName");
        return object ({ { "id", id }, { "kind", "playlist" }, { "title", name }, { "artist", curator.isEmpty() ? juce::String ("Apple Music") : curator },
                         { "curator", curator }, { "artworkUrl", art }, { "url", url } });
    }
    if (type == "music-videos" || type == "library-music-videos")
    {
        auto v = object ({ { "id", id }, { "kind", "music-video" }, { "title", name }, { "artist", text (attr, "artistName") },
                           { "album", text (attr, "albumName") }, { "artworkUrl", art }, { "previewUrl", rawPreview (attr) }, { "url", url },
                           { "genre", rawGenres (attr) } });
        if (const auto d = member (attr, "durationInMillis"); d.isInt() || d.isInt64())
            v.getDynamicObject()->setProperty ("durationMs", d);
        return v;
    }
    if (type == "stations")
        return object ({ { "id", id }, { "kind", "station" }, { "title", name }, { "artist", editorialShort (attr) }, { "artworkUrl", art }, { "url", url } });
    if (type == "curators" || type == "apple-curators")
        return object ({ { "id", id }, { "kind", type == "curators" ? "curator" : "radioshow" }, { "title", name }, { "artist", "Apple Music" },
                         { "artworkUrl", art }, { "url", url } });
    if (type == "record-labels")
        return object ({ { "id", id }, { "kind", "record-label" }, { "title", name }, { "artist", "" }, { "artworkUrl", "" }, { "url", url } });
    if (type == "genres")
        return object ({ { "id", id }, { "kind", "genre" }, { "title", name }, { "artist", "" }, { "artworkUrl", "" }, { "url", "" } });
    return object ({ { "id", id }, { "kind", type }, { "title", name }, { "artist", text (attr, "artistName") } });
}
} // namespace korvo::applemusic
