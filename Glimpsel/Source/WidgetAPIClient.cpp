/*
 * Talks to the player over loopback HTTP and turns its JSON answers into typed values, or into
 * nothing when an answer has the wrong shape. A request rereads the port through baseTarget(),
 * then perform() runs one exchange capped in size and time, and the caller checks transportOk and
 * the status before it looks at the body. Artwork references go through resolveReference() first,
 * which refuses hosts other than loopback. The decoders work on text alone and need no connection.
 * Calls share no state, so a changed port takes effect with the next request.
 */
#include "WidgetAPIClient.h"
#include "Utils/AppPaths.h"

#include "Utils/SafeFileIO.h"

#include <httplib.h>

#include <chrono>

namespace
{
constexpr int kDefaultPort = 8080;
constexpr int kMaxJsonDepth = 32;

// Strict readers: JUCE's var conversions would turn 1 into true or "12" into 12.
bool isNumber (const juce::var& v) { return (v.isInt() || v.isInt64() || v.isDouble()) && ! v.isBool(); }
// A missing key and a JSON null both read as void in JUCE, so optional fields treat the two alike.
bool isAbsent (const juce::var& v) { return v.isVoid() || v.isUndefined(); }

// Leaves out untouched on failure, so a struct's default survives a false return. An empty string
// counts as present.
bool readString (const juce::var& obj, const char* key, juce::String& out)
{
    const auto& v = obj[key];
    if (! v.isString())
        return false;
    out = v.toString();
    return true;
}

bool readNumber (const juce::var& obj, const char* key, double& out)
{
    const auto& v = obj[key];
    // JUCE parses 215 as an integer and 215.5 as a double; both are accepted and widened to
    // double.
    if (! isNumber (v))
        return false;
    out = (double) v;
    return true;
}

bool readBool (const juce::var& obj, const char* key, bool& out)
{
    const auto& v = obj[key];
    if (! v.isBool())
        return false;
    out = (bool) v;
    return true;
}

bool isObject (const juce::var& v) { return v.getDynamicObject() != nullptr && ! v.isArray(); }

// One missing, null or mistyped field rejects the whole track; empty strings pass.
std::optional<WidgetAPIClient::Track> decodeTrack (const juce::var& v)
{
    if (! isObject (v))
        return std::nullopt;
    WidgetAPIClient::Track t;
    if (readString (v, "id", t.id) && readString (v, "title", t.title) && readString (v, "artist", t.artist)
        && readString (v, "album", t.album) && readString (v, "coverArtPath", t.coverArtPath))
        return t;
    return std::nullopt;
}

// The envelope's "data", when "status" is a string; nullopt when the envelope does not decode.
// The inner optional is empty when "data" is missing or null.
std::optional<std::optional<juce::var>> decodeEnvelope (const juce::String& json, juce::String& status)
{
    juce::var root;
    juce::String error;
    if (! korvo::safeio::parseJson (json, root, error, kMaxJsonDepth) || ! isObject (root))
        return std::nullopt;
    if (! readString (root, "status", status))
        return std::nullopt;
    const auto& data = root["data"];
    if (isAbsent (data))
        return std::optional<juce::var> {};
    return std::optional<juce::var> { data };
}

// The data object of an envelope whose status is "ok"; nothing for any other answer.
std::optional<juce::var> okDataObject (const juce::String& json)
{
    juce::String status;
    auto data = decodeEnvelope (json, status);
    // The order matters: *data is read once the envelope has decoded, and **data once it holds a
    // value.
    if (! data || ! *data || status != "ok" || ! isObject (**data))
        return std::nullopt;
    return **data;
}

// A reply that breaks off midway leaves gotReply true and transportOk false. fetchNowPlaying()
// needs the difference to tell a bad answer from a player that is not there.
struct Exchange
{
    bool transportOk = false; // a status line arrived and the body was read within its cap
    bool gotReply = false;    // a status line arrived
    int status = 0;
    std::string body;
};

struct Target
{
    std::string host;
    int port = 0;
    std::string path;
};

std::optional<Target> baseTarget()
{
    const auto p = WidgetAPIClient::port();
    // Checked on the 64-bit value, before the cast to int: 4294975376 would otherwise wrap round
    // to 8080.
    if (p < 1 || p > 65535)
        return std::nullopt;
    return Target { "127.0.0.1", (int) p, {} };
}

bool isLoopbackHost (const juce::String& host)
{
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// RFC 3986 resolution against "http://127.0.0.1:<port>" (empty path). The widget talks to the
// loopback interface only, so an absolute reference to another host is refused.
std::optional<Target> resolveReference (const juce::String& reference)
{
    auto base = baseTarget();
    if (! base)
        return std::nullopt;
    // A space or line break in the path would split the request line or add lines to the request.
    if (reference.containsAnyOf (" \r\n\t") || reference.containsChar (0))
        return std::nullopt;
    juce::String rest;
    // Has to come first: "//localhost/a.png" also starts with a slash and would otherwise be taken
    // for a path on the player.
    if (reference.startsWith ("//"))
        rest = reference.substring (2);
    else if (reference.startsWithIgnoreCase ("http://"))
        rest = reference.substring (7);
    else if (reference.contains (":") && reference.upToFirstOccurrenceOf (":", false, false).containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return std::nullopt; // another scheme
    else
    {
        // "art/1.jpg" and "/art/1.jpg" both become "/art/1.jpg" here, with the player's own host
        // and port.
        base->path = (reference.startsWith ("/") ? reference : "/" + reference).toStdString();
        return base;
    }
    // "localhost:9000/art/1.jpg" gives the authority "localhost:9000" and the path "/art/1.jpg".
    // Without a slash the authority is the whole rest and the path is empty.
    const auto authority = rest.upToFirstOccurrenceOf ("/", false, false);
    const auto path = rest.substring (authority.length());
    // A bracketed IPv6 address has colons of its own, so it is cut after the bracket: "[::1]:9000"
    // gives the host "[::1]" and the port text "9000". Cutting at the first colon would leave just
    // "[".
    auto host = authority.containsChar (']') ? authority.upToLastOccurrenceOf ("]", true, false)
                                              : authority.upToFirstOccurrenceOf (":", false, false);
    const auto portText = authority.substring (host.length()).fromFirstOccurrenceOf (":", false, false);
    if (! isLoopbackHost (host))
        return std::nullopt;
    // A reference that names a host but no port means the HTTP default, not the player's port.
    int portValue = 80;
    if (portText.isNotEmpty())
    {
        // Five digits at most keep getIntValue() from overflowing; 99999 still gets through and
        // fails the range check below. Text after the digits, as in "localhost:80@other", is
        // refused as well.
        if (! portText.containsOnly ("0123456789") || portText.length() > 5)
            return std::nullopt;
        portValue = portText.getIntValue();
    }
    if (portValue < 1 || portValue > 65535)
        return std::nullopt;
    // The brackets are URL syntax; the connection takes the bare address.
    if (host == "[::1]")
        host = "::1";
    return Target { host.toStdString(), portValue, path.isEmpty() ? std::string ("/") : path.toStdString() };
}

// Blocks until the reply is complete, fails or runs into a limit. Failures are reported through
// the flags of the result; a body may be partly filled then, so callers test transportOk first. A
// null jsonBody sends no body and no content type.
Exchange perform (const Target& target, const char* method, size_t maxBody, const std::string* jsonBody = nullptr)
{
    using Clock = std::chrono::steady_clock;
    // Taken before the connection opens, so connecting and sending use up the same five seconds.
    // It is compared when the status line or a piece of the body arrives; the socket time-outs
    // below cover a peer that stays silent.
    const auto deadline = Clock::now() + std::chrono::seconds (WidgetAPIClient::timeoutSeconds);

    Exchange result;
    httplib::Client client (target.host, target.port);
    client.set_connection_timeout (WidgetAPIClient::timeoutSeconds, 0);
    client.set_read_timeout (WidgetAPIClient::timeoutSeconds, 0);
    client.set_write_timeout (WidgetAPIClient::timeoutSeconds, 0);
    client.set_keep_alive (false);

    httplib::Request req;
    req.method = method;
    req.path = target.path;
    if (jsonBody != nullptr)
    {
        req.body = *jsonBody;
        req.set_header ("Content-Type", "application/json");
    }
    bool overCap = false;
    // Runs after the headers and before the body, so the status is kept even when the body is cut
    // off later. Returning false cancels the exchange.
    req.response_handler = [&] (const httplib::Response& res)
    {
        result.gotReply = true;
        result.status = res.status;
        return Clock::now() < deadline;
    };
    // Bounded in size and in total time: a trickling server would otherwise reset the read
    // time-out with every byte.
    req.content_receiver = [&] (const char* data, size_t size, uint64_t, uint64_t)
    {
        // Tested before appending, so the buffer does not grow past maxBody; a body of exactly
        // that size is accepted.
        if (result.body.size() + size > maxBody)
        {
            overCap = true;
            return false;
        }
        result.body.append (data, size);
        return Clock::now() < deadline;
    };

    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client.send (req, res, error);
    if (sent)
    {
        // No handler call for replies without a body (204).
        result.gotReply = true;
        result.status = res.status;
    }
    result.transportOk = sent && ! overCap;
    return result;
}
} // namespace

juce::File WidgetAPIClient::sharedSettingsFile()
{
    // A player whose one-time move of its old folders failed keeps writing the old file.
    const auto current = AppPaths::getSharedFile();
    const auto old = current.getParentDirectory().getSiblingFile ("korvoplayer").getChildFile ("shared.json");
    // The old file counts just while the current one does not exist. With both present the current
    // one wins, and with neither its path is returned and port() falls back to the default.
    return ! current.existsAsFile() && old.existsAsFile() ? old : current;
}

juce::int64 WidgetAPIClient::port()
{
    juce::String text, error;
    juce::var root;
    if (! korvo::safeio::readText (sharedSettingsFile(), text, error, 64 * 1024)
        || ! korvo::safeio::parseJson (text, root, error, 16) || ! isObject (root))
        return kDefaultPort;
    const auto& v = root["korvoHttpPort"];
    // The value must be a JSON integer: "9000" in quotes or 9000.0 gives the default port.
    if (! (v.isInt() || v.isInt64()) || v.isBool())
        return kDefaultPort;
    const auto p = (juce::int64) v;
    return p >= 1 ? p : kDefaultPort;
}

juce::String WidgetAPIClient::baseURL()
{
    const auto p = port();
    // port() has already replaced values below 1, so the upper bound is the one left to test.
    if (p > 65535)
        return "file:///dev/null";
    return "http://127.0.0.1:" + juce::String (p);
}

std::optional<WidgetAPIClient::NowPlaying> WidgetAPIClient::decodeNowPlayingEnvelope (const juce::String& json)
{
    const auto data = okDataObject (json);
    if (! data)
        return std::nullopt;
    // The references taken from d point into the object that data holds, so data must stay in
    // scope until the decoding is done.
    const auto& d = *data;
    NowPlaying np;
    const auto& track = d["track"];
    // No track is a valid answer and leaves np.track empty; a track that is there but malformed
    // rejects the whole reply.
    if (! isAbsent (track))
    {
        np.track = decodeTrack (track);
        if (! np.track)
            return std::nullopt;
    }
    // Required even when no track is loaded.
    if (! readNumber (d, "position", np.position) || ! readNumber (d, "duration", np.duration)
        || ! readBool (d, "isPlaying", np.isPlaying) || ! readBool (d, "isFavorite", np.isFavorite))
        return std::nullopt;
    // Left as nullopt when not sent, so callers can tell "unknown" from "not muted"; a value of
    // another type is an error.
    const auto& muted = d["isMuted"];
    if (! isAbsent (muted))
    {
        if (! muted.isBool())
            return std::nullopt;
        np.isMuted = (bool) muted;
    }
    return np;
}

std::optional<WidgetAPIClient::Lyrics> WidgetAPIClient::decodeLyricsEnvelope (const juce::String& json)
{
    const auto data = okDataObject (json);
    if (! data)
        return std::nullopt;
    const auto& d = *data;
    Lyrics lyrics;
    if (! readBool (d, "hasLyrics", lyrics.hasLyrics))
        return std::nullopt;
    // The array is required even when hasLyrics is false; an empty one will do.
    const auto* lines = d["lines"].getArray();
    if (lines == nullptr)
        return std::nullopt;
    // One bad line rejects the lyrics as a whole. Lines keep the order they arrived in; their
    // times are not sorted or checked here.
    for (const auto& line : *lines)
    {
        LyricLine l;
        if (! isObject (line) || ! readNumber (line, "time", l.time) || ! readString (line, "text", l.text))
            return std::nullopt;
        lyrics.lines.push_back (std::move (l));
    }
    return lyrics;
}

WidgetAPIClient::Result<WidgetAPIClient::NowPlaying> WidgetAPIClient::fetchNowPlaying()
{
    Result<NowPlaying> out;
    auto target = baseTarget();
    if (! target)
    {
        out.error = APIError::appNotRunning;
        return out;
    }
    target->path = "/api/v1/player/nowplaying";
    const auto ex = perform (*target, "GET", maxJsonBytes);
    // No status line at all counts as a player that is not running, the same as a port outside the
    // usable range above.
    if (! ex.gotReply)
    {
        out.error = APIError::appNotRunning;
        return out;
    }
    // Set ahead of the checks so that the returns below carry it. A successful result carries it
    // too, so look at value before error.
    out.error = APIError::badResponse;
    if (! ex.transportOk || ex.status != 200)
        return out;
    // The cast to int cannot overflow, as perform() capped the body at 1 MiB.
    out.value = decodeNowPlayingEnvelope (juce::String::fromUTF8 (ex.body.data(), (int) ex.body.size()));
    return out;
}

std::optional<std::vector<WidgetAPIClient::LyricLine>> WidgetAPIClient::fetchLyrics()
{
    auto target = baseTarget();
    if (! target)
        return std::nullopt;
    target->path = "/api/v1/player/lyrics";
    const auto ex = perform (*target, "GET", maxJsonBytes);
    if (! ex.transportOk || ex.status != 200)
        return std::nullopt;
    auto lyrics = decodeLyricsEnvelope (juce::String::fromUTF8 (ex.body.data(), (int) ex.body.size()));
    // Failure and "no lyrics" look the same to the caller; a vector that is returned has at least
    // one line.
    if (! lyrics || ! lyrics->hasLyrics || lyrics->lines.empty())
        return std::nullopt;
    return std::move (lyrics->lines);
}

std::optional<juce::MemoryBlock> WidgetAPIClient::fetchArtwork (const juce::String& path)
{
    // Without this, resolveReference() would turn the empty text into "/" and fetch the player's
    // root.
    if (path.isEmpty())
        return std::nullopt;
    auto target = resolveReference (path);
    if (! target)
        return std::nullopt;
    const auto ex = perform (*target, "GET", maxArtworkBytes);
    if (! ex.transportOk || ex.status != 200)
        return std::nullopt;
    // Copies the bytes as they came, without checking that they are an image. An empty 200 reply
    // gives an empty block, not nullopt.
    return juce::MemoryBlock (ex.body.data(), ex.body.size());
}

// The path goes into the request unresolved, so it must start with a slash. False does not prove
// that the player did nothing: a reply lost after the command ran looks the same.
bool WidgetAPIClient::post (const juce::String& path)
{
    auto target = baseTarget();
    if (! target)
        return false;
    target->path = path.toStdString();
    const auto ex = perform (*target, "POST", maxJsonBytes);
    return ex.transportOk && ex.status >= 200 && ex.status <= 299;
}

bool WidgetAPIClient::postJSON (const juce::String& path, const juce::var& body)
{
    auto target = baseTarget();
    if (! target)
        return false;
    // As in post(), the path is used as given.
    target->path = path.toStdString();
    const auto json = juce::JSON::toString (body, true).toStdString();
    const auto ex = perform (*target, "POST", maxJsonBytes, &json);
    return ex.transportOk && ex.status >= 200 && ex.status <= 299;
}
