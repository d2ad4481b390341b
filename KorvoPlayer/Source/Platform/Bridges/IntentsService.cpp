#include "Platform/Bridges/IntentsService.h"
#include "Platform/DBus.h"
#include "Platform/Bridges/IntentsBridge.h"
#include "Platform/PlatformUtils.h"

#include <dbus/dbus.h>

#include <charconv>
#include <cmath>

namespace korvo::intents::app
{
namespace
{
juce::String textOf (const juce::var& object, const char* key)
{
    const auto v = object.getProperty (key, {});
    return v.isString() ? v.toString() : juce::String();
}

double numberOf (const juce::var& object, const char* key)
{
    const auto v = object.getProperty (key, {});
    return (v.isInt() || v.isInt64() || v.isDouble()) ? (double) v : 0.0;
}

bool boolOf (const juce::var& object, const char* key)
{
    const auto v = object.getProperty (key, {});
    return v.isBool() && (bool) v;
}

// Takes a text the core allocated and frees it once, whatever it holds.
std::optional<juce::String> take (char* answer)
{
    if (answer == nullptr)
        return std::nullopt;
    juce::String text = juce::String::fromUTF8 (answer);
    TBFreeCString (answer);
    return text;
}

// Leading and trailing blanks: Unicode space separators and the tab; line breaks stay.
juce::String trimQuery (const juce::String& s)
{
    const auto isBlank = [] (juce::juce_wchar c)
    {
        return c == '\t' || c == 0x20 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x202f
               || c == 0x205f || c == 0x3000;
    };
    int start = 0, end = s.length();
    while (start < end && isBlank (s[start]))
        ++start;
    while (end > start && isBlank (s[end - 1]))
        --end;
    return s.substring (start, end);
}

TBIntentError invalid (const char* reason) { return { TBIntentError::Kind::invalidParameter, reason }; }

TrackEntity makeTrackEntity (const TrackRecord& r, bool playing)
{
    TrackEntity e;
    e.title = r.title;
    e.artist = r.artist;
    e.album = r.album;
    e.genre = r.genre;
    e.duration = r.duration;
    e.filePath = r.filePath;
    e.isPlaying = playing;
    return e;
}

TrackEntity nowPlayingEntity (const std::optional<NowPlayingData>& n)
{
    TrackEntity e;
    if (! n)
        return e;
    e.title = n->title;
    e.artist = n->artist;
    e.album = n->album;
    e.filePath = n->filePath;
    e.isPlaying = n->isPlaying;
    e.position = n->position;
    e.duration = n->duration;
    return e;
}

juce::var entityToVar (const TrackEntity& e)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("id", e.id());
    o->setProperty ("title", e.title);
    o->setProperty ("artist", e.artist);
    o->setProperty ("album", e.album);
    o->setProperty ("genre", e.genre);
    o->setProperty ("isPlaying", e.isPlaying);
    o->setProperty ("position", e.position);
    o->setProperty ("duration", e.duration);
    o->setProperty ("filePath", e.filePath);
    o->setProperty ("displayTitle", e.displayTitle());
    return juce::var (o);
}

juce::var entitiesToVar (const std::vector<TrackEntity>& list)
{
    juce::Array<juce::var> items;
    for (const auto& e : list)
        items.add (entityToVar (e));
    return items;
}
} // namespace

juce::String TrackEntity::displayTitle() const
{
    auto s = title.isNotEmpty() ? title : juce::String ("(unknown track)");
    if (artist.isNotEmpty())
        s << " " << juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94")) << " " << artist;
    return s;
}

juce::String TBIntentError::message() const
{
    switch (kind)
    {
        case Kind::fileNotFound:     return "The file could not be found: " + text;
        case Kind::invalidParameter: return "Invalid parameter: " + text;
        case Kind::searchFailed:     return "Search failed: " + text;
        case Kind::sendFailed:       return "KorvoPlayer could not handle the request: " + text;
        case Kind::noTrackLoaded:    return "No track is currently loaded in KorvoPlayer.";
    }
    return {};
}

juce::String TBIntentError::dbusName() const
{
    switch (kind)
    {
        case Kind::fileNotFound:     return "com.korvoplayer.Intents.Error.FileNotFound";
        case Kind::invalidParameter: return "com.korvoplayer.Intents.Error.InvalidParameter";
        case Kind::searchFailed:     return "com.korvoplayer.Intents.Error.SearchFailed";
        case Kind::sendFailed:       return "com.korvoplayer.Intents.Error.SendFailed";
        case Kind::noTrackLoaded:    return "com.korvoplayer.Intents.Error.NoTrackLoaded";
    }
    return {};
}

NowPlayingData parseNowPlayingJSON (const juce::String& text)
{
    NowPlayingData d;
    const auto v = juce::JSON::parse (text);
    if (! v.isObject())
        return d;
    d.title = textOf (v, "title");
    d.artist = textOf (v, "artist");
    d.album = textOf (v, "album");
    d.filePath = textOf (v, "filePath");
    d.isPlaying = boolOf (v, "isPlaying");
    d.position = numberOf (v, "position");
    d.duration = numberOf (v, "duration");
    d.hasTrack = boolOf (v, "hasTrack");
    return d;
}

std::optional<TrackRecord> parseTrackDict (const juce::var& object)
{
    if (! object.isObject())
        return std::nullopt;
    TrackRecord r;
    r.filePath = textOf (object, "filePath");
    if (r.filePath.isEmpty())
        return std::nullopt;
    r.title = textOf (object, "title");
    r.artist = textOf (object, "artist");
    r.album = textOf (object, "album");
    r.genre = textOf (object, "genre");
    r.duration = numberOf (object, "duration");
    return r;
}

std::optional<TrackRecord> parseTrackObjectJSON (const juce::String& text)
{
    return parseTrackDict (juce::JSON::parse (text));
}

std::vector<TrackRecord> parseTrackArrayJSON (const juce::String& text)
{
    const auto v = juce::JSON::parse (text);
    std::vector<TrackRecord> out;
    if (! v.isArray())
        return out;
    for (const auto& element : *v.getArray())
        if (! element.isObject())
            return {};
    for (const auto& element : *v.getArray())
        if (auto r = parseTrackDict (element))
            out.push_back (*r);
    return out;
}

std::vector<TrackRecord> korvoPlayerSearchTracks (const juce::String& query, int limit)
{
    const auto answer = take (TBSearchTracks (query.toRawUTF8(), limit));
    return answer ? parseTrackArrayJSON (*answer) : std::vector<TrackRecord>();
}

std::optional<TrackRecord> korvoPlayerTrackByPath (const juce::String& path)
{
    const auto answer = take (TBGetTrackByPath (path.toRawUTF8()));
    return answer ? parseTrackObjectJSON (*answer) : std::nullopt;
}

std::optional<NowPlayingData> readNowPlaying()
{
    const auto answer = take (TBGetNowPlaying());
    if (! answer)
        return std::nullopt;
    return parseNowPlayingJSON (*answer);
}

juce::String formatNumber (double value)
{
    char buffer[64];
    const double magnitude = std::abs (value);
    const bool exponent = std::isfinite (value) && value != 0.0 && (magnitude < 1.0e-4 || magnitude >= 9007199254740992.0);
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value,
                                       exponent ? std::chars_format::scientific : std::chars_format::fixed);
    juce::String text (buffer, (size_t) (result.ptr - buffer));
    if (! exponent && std::isfinite (value) && ! text.containsChar ('.'))
        text << ".0";
    return text;
}

juce::String encodeTextValue (const juce::String& text)
{
    static const char* kept = "-._~!$'()*,;:@/?";
    juce::String out;
    const char* bytes = text.toRawUTF8();
    for (auto* p = reinterpret_cast<const unsigned char*> (bytes); *p != 0; ++p)
    {
        const auto c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c < 128 && std::strchr (kept, (char) c) != nullptr))
            out << (char) c;
        else
            out << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}

std::vector<TrackEntity> entitiesFor (const juce::StringArray& identifiers)
{
    const auto now = readNowPlaying();
    const auto playing = nowPlayingEntity (now);
    std::vector<TrackEntity> out;
    for (const auto& id : identifiers)
    {
        if (id == playing.id())
            out.push_back (playing);
        else if (auto r = korvoPlayerTrackByPath (id))
            out.push_back (makeTrackEntity (*r, false));
    }
    return out;
}

std::vector<TrackEntity> suggestedEntities()
{
    const auto now = readNowPlaying();
    if (now && now->hasTrack)
        return { nowPlayingEntity (now) };
    return {};
}

Outcome perform (const juce::String& method, const juce::var& argument, const std::function<bool (const juce::String&)>& send)
{
    Outcome out;
    const auto fail = [&out] (TBIntentError e) { out.error = std::move (e); return out; };
    const auto sendUrl = [&] (const juce::String& url) -> bool
    {
        if (! url.startsWith ("korvoplayer://"))
        {
            out.error = TBIntentError { TBIntentError::Kind::invalidParameter, "malformed URL: " + url };
            return false;
        }
        out.sent.add (url);
        if (! send || ! send (url))
        {
            out.error = TBIntentError { TBIntentError::Kind::sendFailed, url };
            return false;
        }
        return true;
    };
    const auto trackLoaded = []
    {
        const auto now = readNowPlaying();
        return now.has_value() && now->hasTrack;
    };

    static const std::map<juce::String, juce::String> plain {
        { "PlayPause", "korvoplayer://play" }, { "Pause", "korvoplayer://pause" }, { "Stop", "korvoplayer://stop" },
        { "Next", "korvoplayer://next" }, { "Previous", "korvoplayer://previous" },
    };
    if (const auto found = plain.find (method); found != plain.end())
    {
        sendUrl (found->second);
        return out;
    }
    if (method == "CyclePlaybackMode")
    {
        if (sendUrl ("korvoplayer://shuffle"))
            out.value = "Playback mode cycled";
        return out;
    }
    if (method == "ToggleFavorite")
    {
        if (! trackLoaded())
            return fail ({ TBIntentError::Kind::noTrackLoaded, {} });
        sendUrl ("korvoplayer://favorite");
        return out;
    }
    if (method == "Rewind" || method == "FastForward")
    {
        const double seconds = argument.isVoid() ? 10.0 : (double) argument;
        if (! (seconds > 0.0))
            return fail (invalid ("seconds must be positive"));
        if (! trackLoaded())
            return fail ({ TBIntentError::Kind::noTrackLoaded, {} });
        sendUrl ((method == "Rewind" ? "korvoplayer://rewind?seconds=" : "korvoplayer://forward?seconds=") + formatNumber (seconds));
        return out;
    }
    if (method == "Seek")
    {
        const double position = argument.isVoid() ? 0.0 : (double) argument;
        if (! std::isfinite (position) || position < 0.0)
            return fail (invalid ("position must be a non-negative finite number"));
        sendUrl ("korvoplayer://seek?pos=" + formatNumber (position));
        return out;
    }
    if (method == "OpenFile")
    {
        const auto path = argument.toString();
        if (path.isEmpty())
            return fail (invalid ("path must not be empty"));
        if (! juce::File::isAbsolutePath (path) || ! juce::File (path).exists())
            return fail ({ TBIntentError::Kind::fileNotFound, path });
        sendUrl ("korvoplayer://open?path=" + encodeTextValue (path));
        return out;
    }
    if (method == "GetNowPlaying")
    {
        const auto now = readNowPlaying();
        if (! now || ! now->hasTrack)
            return fail ({ TBIntentError::Kind::noTrackLoaded, {} });
        out.value = entityToVar (nowPlayingEntity (now));
        return out;
    }
    if (method == "SearchTracks" || method == "PlayByName")
    {
        const auto query = trimQuery (argument.toString());
        if (query.isEmpty())
            return fail (invalid ("query must not be empty"));
        if (method == "SearchTracks")
        {
            if (! sendUrl ("korvoplayer://search?q=" + encodeTextValue (query)))
                return out;
            std::vector<TrackEntity> list;
            for (const auto& r : korvoPlayerSearchTracks (query, 50))
                list.push_back (makeTrackEntity (r, false));
            out.value = entitiesToVar (list);
            return out;
        }
        const auto found = korvoPlayerSearchTracks (query, 5);
        if (found.empty())
            return fail ({ TBIntentError::Kind::searchFailed, "No tracks matched \"" + query + "\"" });
        if (sendUrl ("korvoplayer://open?path=" + encodeTextValue (found.front().filePath)))
            out.value = entityToVar (makeTrackEntity (found.front(), true));
        return out;
    }
    if (method == "PlayTrack")
    {
        const auto path = argument.toString();
        if (path.isEmpty())
            return fail (invalid ("track has no file path"));
        sendUrl ("korvoplayer://open?path=" + encodeTextValue (path));
        return out;
    }
    if (method == "Entities")
    {
        juce::StringArray ids;
        if (auto* a = argument.getArray())
            for (const auto& v : *a)
                ids.add (v.toString());
        out.value = entitiesToVar (entitiesFor (ids));
        return out;
    }
    if (method == "SuggestedEntities")
    {
        out.value = entitiesToVar (suggestedEntities());
        return out;
    }
    return fail ({ TBIntentError::Kind::invalidParameter, "unknown intent " + method });
}

//==================================================================================================
namespace
{
korvo::dbus::Value entityValue (const juce::var& entity)
{
    std::vector<std::pair<juce::String, korvo::dbus::Value>> d;
    if (auto* o = entity.getDynamicObject())
        for (const auto& p : o->getProperties())
        {
            const auto& v = p.value;
            d.push_back ({ p.name.toString(), v.isBool() ? korvo::dbus::Value::ofBool ((bool) v)
                                              : v.isDouble() ? korvo::dbus::Value::ofDouble ((double) v)
                                                             : korvo::dbus::Value::ofString (v.toString()) });
        }
    return korvo::dbus::Value::ofDict (std::move (d));
}

korvo::dbus::Value entityListValue (const juce::var& list)
{
    std::vector<korvo::dbus::Value> entities;
    if (auto* a = list.getArray())
        for (const auto& e : *a)
            entities.push_back (entityValue (e));
    return korvo::dbus::Value::ofCustom ("aa{sv}", [entities] (DBusMessageIter* iter)
    {
        DBusMessageIter sub;
        dbus_message_iter_open_container (iter, DBUS_TYPE_ARRAY, "a{sv}", &sub);
        for (const auto& e : entities)
            korvo::dbus::appendValue (&sub, e);
        dbus_message_iter_close_container (iter, &sub);
    });
}

const char* const kIntrospection =
    "<node><interface name=\"com.korvoplayer.Intents\">"
    "<method name=\"PlayPause\"/><method name=\"Pause\"/><method name=\"Stop\"/><method name=\"Next\"/>"
    "<method name=\"Previous\"/><method name=\"CyclePlaybackMode\"><arg type=\"s\" direction=\"out\"/></method>"
    "<method name=\"ToggleFavorite\"/>"
    "<method name=\"Rewind\"><arg name=\"seconds\" type=\"d\" direction=\"in\"/></method>"
    "<method name=\"FastForward\"><arg name=\"seconds\" type=\"d\" direction=\"in\"/></method>"
    "<method name=\"Seek\"><arg name=\"position\" type=\"d\" direction=\"in\"/></method>"
    "<method name=\"OpenFile\"><arg name=\"path\" type=\"s\" direction=\"in\"/></method>"
    "<method name=\"GetNowPlaying\"><arg type=\"a{sv}\" direction=\"out\"/></method>"
    "<method name=\"SearchTracks\"><arg name=\"query\" type=\"s\" direction=\"in\"/><arg type=\"aa{sv}\" direction=\"out\"/></method>"
    "<method name=\"PlayByName\"><arg name=\"query\" type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"out\"/></method>"
    "<method name=\"PlayTrack\"><arg name=\"filePath\" type=\"s\" direction=\"in\"/></method>"
    "<method name=\"Entities\"><arg name=\"identifiers\" type=\"as\" direction=\"in\"/><arg type=\"aa{sv}\" direction=\"out\"/></method>"
    "<method name=\"SuggestedEntities\"><arg type=\"aa{sv}\" direction=\"out\"/></method>"
    "</interface><interface name=\"org.freedesktop.DBus.Introspectable\"><method name=\"Introspect\">"
    "<arg type=\"s\" direction=\"out\"/></method></interface></node>";
} // namespace

IntentsService::IntentsService()
{
    korvo::dbus::Error error;
    bus = korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error);
    if (bus == nullptr || ! bus->requestName (busName, error))
    {
        korvo::dbus::logUnavailableOnce ("[Intents]", "automation over D-Bus", error.describe());
        bus.reset();
        return;
    }
    auto* connection = bus.get();
    const bool registered = bus->registerObject (objectPath, [connection] (const korvo::dbus::Message& call)
    {
        if (call.isMethodCall ("org.freedesktop.DBus.Introspectable", "Introspect"))
            return (void) connection->send (call.methodReturn().add (korvo::dbus::Value::ofString (kIntrospection)));
        if (call.getInterface() != interfaceName)
            return (void) connection->send (call.errorReply ("org.freedesktop.DBus.Error.UnknownInterface", call.getInterface()));

        const auto method = call.getMember();
        const auto args = call.arguments();
        juce::var argument;
        if (! args.empty())
        {
            const auto& a = args.front();
            if (a.type == korvo::dbus::Value::Type::real)
                argument = a.real;
            else if (a.type == korvo::dbus::Value::Type::stringArray)
            {
                juce::Array<juce::var> list;
                for (const auto& s : a.strings)
                    list.add (s);
                argument = list;
            }
            else
                argument = a.text;
        }
        const auto outcome = perform (method, argument, [] (const juce::String& url)
        {
            PlatformUtils::deliverSchemeUrl (url);
            return true;
        });
        if (outcome.error)
            return (void) connection->send (call.errorReply (outcome.error->dbusName(), outcome.error->message()));

        auto reply = call.methodReturn();
        if (outcome.value.isString())
            reply.add (korvo::dbus::Value::ofString (outcome.value.toString()));
        else if (outcome.value.isArray())
            reply.add (entityListValue (outcome.value));
        else if (outcome.value.isObject())
            reply.add (entityValue (outcome.value));
        connection->send (reply);
    }, error);
    if (! registered)
    {
        korvo::dbus::logUnavailableOnce ("[Intents]", "automation over D-Bus", error.describe());
        bus.reset();
    }
}

IntentsService::~IntentsService() = default;
} // namespace korvo::intents::app
