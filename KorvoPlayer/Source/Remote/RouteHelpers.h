#pragma once

#include "Remote/HttpApiContext.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"

// Shared shapes of the route families (private to Remote/).
namespace remote::routes
{
inline juce::String ok (const juce::var& data, int limit = 50, int offset = 0, int total = 0)
{
    return makeOkResponse (toJson (data), limit, offset, total);
}
inline juce::String ack() { return makeOkResponse ("{}"); }
inline juce::String fail (int code, const juce::String& message) { return makeErrorResponse (code, message); }

inline juce::var object() { return juce::var (new juce::DynamicObject()); }
inline juce::var& set (juce::var& o, const char* key, const juce::var& value)
{
    o.getDynamicObject()->setProperty (key, value);
    return o;
}

// Parses the body as a JSON object; answers 400 and returns false when it is not one.
inline bool readBody (const HttpRequest& request, HttpResponse& response, juce::var& out)
{
    juce::String error;
    if (parseBodyObject (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()), out, error))
        return true;
    response.setJson (400, makeErrorResponse (400, error));
    return false;
}

inline bool badMember (HttpResponse& response, const char* key, const char* expected)
{
    response.setJson (400, makeErrorResponse (400, juce::String ("\"") + key + "\" must be " + expected));
    return false;
}

// limit (1..500, default 50) and offset (>= 0) from the query; 400 for anything else.
inline bool readPaging (const HttpRequest& request, HttpResponse& response, int& limit, int& offset)
{
    limit = 50;
    offset = 0;
    auto readOne = [&] (const char* key, int& v, int lo, int hi)
    {
        if (! request.hasQueryParam (key))
            return true;
        auto text = request.queryParam (key).trim();
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
            return badMember (response, key, "a non-negative integer");
        v = juce::jlimit (lo, hi, text.getIntValue());
        return true;
    };
    return readOne ("limit", limit, 1, 500) && readOne ("offset", offset, 0, std::numeric_limits<int>::max());
}

inline juce::var trackArray (const juce::Array<MusicFile>& files)
{
    juce::Array<juce::var> out;
    for (auto& f : files)
        out.add (musicFileToJson (f));
    return out;
}

inline juce::Array<MusicFile> pageOf (const juce::Array<MusicFile>& all, int limit, int offset)
{
    juce::Array<MusicFile> out;
    for (int i = offset; i < all.size() && out.size() < limit; ++i)
        out.add (all.getReference (i));
    return out;
}

// The answer of a whole list cut to one page.
inline juce::String pagedTracks (const juce::Array<MusicFile>& all, int limit, int offset)
{
    return ok (trackArray (pageOf (all, limit, offset)), limit, offset, all.size());
}

// The name "/dsp/list" gives an effect: its display name in lower case, blanks as "_".
inline juce::String listedEffectName (const juce::String& displayName)
{
    return displayName.toLowerCase().replaceCharacter (' ', '_');
}

// The effect named by its id ("ms_phase", "ambi_spatial") or by its listed name ("m/s_phase",
// "ambisonic_spatial", "lo-fi"); with anyCase the letter case of the name does not count.
inline const DspParameterBridge::EffectEntry* findEffect (const DspParameterBridge& bridge, const juce::String& name, bool anyCase)
{
    const auto wanted = anyCase ? name.toLowerCase() : name;
    if (auto* entry = bridge.find (wanted))
        return entry;
    for (auto& id : bridge.effectOrder)
        if (auto* entry = bridge.find (id); entry != nullptr && listedEffectName (entry->name) == wanted)
            return entry;
    return nullptr;
}

// The track at a resolved path: the library's record, else the queued entry `findQueued` gives
// (a path, a const MusicFile* or null), else the bare file.
template <typename FindQueued>
void trackAtPath (const HttpApiContext& ctx, const juce::String& path, MusicFile& out, FindQueued&& findQueued)
{
    if (ctx.library != nullptr && ctx.library->findFileByPath (path, out))
        return;
    if (const MusicFile* queued = findQueued (path))
    {
        out = *queued;
        return;
    }
    out = MusicFile();
    out.filePath = path;
    out.fileName = juce::File (path).getFileName();
}

inline bool resolveTrack (const HttpApiContext& ctx, const juce::String& id, MusicFile& out)
{
    auto path = ctx.idToPath (id);
    if (path.isEmpty())
        return false;
    trackAtPath (ctx, path, out, [&ctx] (const juce::String& p) -> const MusicFile*
    {
        if (ctx.engine != nullptr)
            for (auto& f : ctx.engine->playbackFiles)
                if (f.filePath == p)
                    return &f;
        return nullptr;
    });
    return true;
}
} // namespace remote::routes
