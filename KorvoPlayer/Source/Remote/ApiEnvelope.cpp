#include "Remote/ApiEnvelope.h"
#include "Utils/SafeFileIO.h"

namespace remote
{
namespace
{
juce::var makeObject (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (auto& m : members)
        o->setProperty (m.first, m.second);
    return juce::var (o);
}
} // namespace

juce::String toJson (const juce::var& v) { return juce::JSON::toString (v); }

juce::String makeOkResponse (const juce::String& dataJson, int limit, int offset, int total)
{
    auto pagination = makeObject ({ { "limit", limit }, { "offset", offset }, { "total", total } });
    return "{\"status\":\"ok\",\"version\":\"1.0.0\",\"data\":" + (dataJson.isEmpty() ? juce::String ("null") : dataJson)
         + ",\"pagination\":" + juce::JSON::toString (pagination) + "}";
}

juce::String makeErrorResponse (int code, const juce::String& message)
{
    return juce::JSON::toString (makeObject ({ { "status", "error" }, { "code", code }, { "message", message } }));
}

int errorCodeOf (const juce::String& text)
{
    if (! text.trimStart().startsWith ("{") || ! text.contains ("\"error\""))
        return 0;
    juce::var v;
    juce::String error;
    if (! korvo::safeio::parseJson (text, v, error))
        return 0;
    if (v.getProperty ("status", {}).toString() != "error")
        return 0;
    auto code = v.getProperty ("code", {});
    return (code.isInt() || code.isInt64()) && (int) code > 0 ? (int) code : 0;
}

int leadingInt (const juce::String& text)
{
    auto t = text.trimStart();
    int sign = 1, i = 0;
    if (t[0] == '-' || t[0] == '+')
    {
        sign = t[0] == '-' ? -1 : 1;
        ++i;
    }
    juce::int64 v = 0;
    for (; i < t.length() && juce::CharacterFunctions::isDigit (t[i]); ++i)
        v = std::min<juce::int64> (v * 10 + (t[i] - 48), std::numeric_limits<int>::max());
    return (int) (sign * v);
}

juce::var musicFileToJson (const MusicFile& f)
{
    auto id = trackId (f.filePath);
    return makeObject ({
        { "id", id },
        { "title", f.title.isNotEmpty() ? f.title : f.fileName },
        { "artist", f.artist },
        { "album", f.album },
        { "albumId", f.album.isNotEmpty() ? albumId (f.artist, f.album) : juce::String() },
        { "artistId", f.artist.isNotEmpty() ? artistId (f.artist) : juce::String() },
        { "trackNumber", leadingInt (f.trackNumber) },
        { "discNumber", leadingInt (f.discNumber) },
        { "year", f.year },
        { "genre", f.genre },
        { "duration", f.duration },
        { "bitrate", f.bitrate },
        { "format", f.format },
        { "sampleRate", f.sampleRate },
        { "channels", f.numChannels },
        { "fileSize", f.fileSize },
        { "filePath", f.filePath },
        { "coverArtPath", "/api/v1/artwork/track/" + id },
        { "playCount", f.playCount },
        { "audioQuality", f.getQuality() },
        { "isVideo", f.isVideo },
        { "composer", f.composer },
        { "conductor", f.conductor },
        { "subtitle", f.subtitle },
        { "bpm", f.bpm },
        { "musicalKey", f.musicalKey },
        { "mood", f.mood },
        { "mediaType", f.mediaType },
        { "lyricist", f.lyricist },
        { "language", f.language },
        { "isrc", f.isrc },
        { "videoWidth", f.videoWidth },
        { "videoHeight", f.videoHeight },
        { "frameRate", f.frameRate },
    });
}

juce::var albumSummaryToJson (const AlbumSummary& s)
{
    auto id = albumId (s.artist, s.name);
    return makeObject ({ { "id", id },
                         { "name", s.name },
                         { "artist", s.artist },
                         { "artistId", s.artist.isNotEmpty() ? artistId (s.artist) : juce::String() },
                         { "trackCount", s.trackCount },
                         { "totalPlays", s.totalPlays },
                         { "coverArtPath", "/api/v1/artwork/album/" + id } });
}

juce::var artistSummaryToJson (const ArtistSummary& s)
{
    juce::Array<juce::var> albumIds;
    for (auto& a : s.albums)
        albumIds.add (albumId (s.name, a));
    auto id = artistId (s.name);
    return makeObject ({ { "id", id },
                         { "name", s.name },
                         { "trackCount", s.trackCount },
                         { "albumCount", s.albums.size() },
                         { "albumIds", albumIds },
                         { "coverArtPath", "/api/v1/artwork/artist/" + id } });
}

bool findAlbumById (const MusicLibrary& library, const juce::String& id, AlbumSummary& out)
{
    const auto albums = library.getAlbums();
    for (auto& a : albums)
        if (albumId (a.artist, a.name) == id)
            return (out = a), true;

    // An artist's title whose id this is: the album is the one its tracks of that title are on.
    for (auto& artist : library.getArtists())
        for (auto& title : artist.albums)
        {
            if (albumId (artist.name, title) != id)
                continue;
            for (auto& f : library.getTracksByArtist (artist.name, TrackSortMode::Default, 100000))
            {
                const auto album = f.album.trim();
                if (! album.equalsIgnoreCase (title))
                    continue;
                const auto albumArtist = f.albumArtist.trim().isNotEmpty() ? f.albumArtist.trim() : f.artist.trim();
                for (auto& a : albums)
                    if (a.name.equalsIgnoreCase (album) && a.artist.equalsIgnoreCase (albumArtist))
                        return (out = a), true;
            }
        }
    return false;
}

juce::var userPlaylistToJson (const UserPlaylist& p)
{
    return makeObject ({ { "id", p.id },
                         { "name", p.name },
                         { "trackCount", p.tracks.size() },
                         { "createdAt", juce::Time (p.createdAt).toISO8601 (true) },
                         { "updatedAt", juce::Time (p.updatedAt).toISO8601 (true) } });
}

bool parseBodyObject (const juce::String& body, juce::var& out, juce::String& error)
{
    if (body.trim().isEmpty())
    {
        out = juce::var (new juce::DynamicObject());
        return true;
    }
    // Bodies are flat commands; the bound keeps a nested body from exhausting the stack.
    juce::var parsed;
    juce::String reason;
    if (! korvo::safeio::parseJson (body, parsed, reason, maxBodyDepth))
    {
        error = "Invalid JSON body: " + reason;
        return false;
    }
    if (parsed.getDynamicObject() == nullptr || parsed.isArray())
    {
        error = "Request body must be a JSON object";
        return false;
    }
    out = parsed;
    return true;
}

Member readNumber (const juce::var& obj, const char* key, double& out)
{
    auto* o = obj.getDynamicObject();
    if (o == nullptr || ! o->hasProperty (key))
        return Member::missing;
    auto v = o->getProperty (key);
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return Member::wrongType;
    double d = v;
    if (! std::isfinite (d))
        return Member::wrongType;
    out = d;
    return Member::ok;
}

Member readInt (const juce::var& obj, const char* key, int& out)
{
    double d = 0;
    auto r = readNumber (obj, key, d);
    if (r != Member::ok)
        return r;
    if (d != std::floor (d) || d < std::numeric_limits<int>::min() || d > std::numeric_limits<int>::max())
        return Member::wrongType;
    out = (int) d;
    return Member::ok;
}

Member readText (const juce::var& obj, const char* key, juce::String& out)
{
    auto* o = obj.getDynamicObject();
    if (o == nullptr || ! o->hasProperty (key))
        return Member::missing;
    auto v = o->getProperty (key);
    if (! v.isString())
        return Member::wrongType;
    out = v.toString();
    return Member::ok;
}

Member readBool (const juce::var& obj, const char* key, bool& out)
{
    auto* o = obj.getDynamicObject();
    if (o == nullptr || ! o->hasProperty (key))
        return Member::missing;
    auto v = o->getProperty (key);
    if (! v.isBool())
        return Member::wrongType;
    out = (bool) v;
    return Member::ok;
}
juce::String downloadLink (const juce::String& hostAddress, int port, const juce::String& trackPath, const juce::String& token)
{
    auto link = "http://" + hostAddress + ":" + juce::String (port) + "/api/v1/download/" + trackId (trackPath);
    if (token.isNotEmpty())
        link << "?token=" << token;
    return link;
}
} // namespace remote
