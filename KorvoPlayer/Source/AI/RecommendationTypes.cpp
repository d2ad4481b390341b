/*
 * Turns the free-form reply of a language model into plain result and profile structs, and writes
 * those structs back as JSON values. Both reply parsers begin with extractJson, which yields one
 * parsed value or void, and then copy fields through small lenient readers that fall back to
 * defaults. Recommendations are looked for in ever looser shapes: a proper list of sections, a
 * list under a known key, a list of objects under another key, and last a bracket scan of the raw
 * reply. The first shape that gives something ends the search. Nothing is kept between calls.
 */
#include "AI/RecommendationTypes.h"
#include "Utils/SafeFileIO.h"

int AIRecommendationResult::trackCount() const
{
    int n = 0;
    for (const auto& s : sections)
        n += (int) s.tracks.size();
    return n;
}

namespace RecommendationResponseParser
{
namespace recparse_detail
{
bool isObject (const juce::var& v)
{
    // A list has no DynamicObject, so it fails here and has to be asked for with isArray.
    return v.getDynamicObject() != nullptr;
}

bool isObjectOrList (const juce::var& v)
{
    return isObject (v) || v.isArray();
}

// A string as it is, a number as its decimal text, true/false as 1/0, missing or null empty.
juce::String text (const juce::var& object, const char* key)
{
    if (! isObject (object))
        return {};
    const auto& v = object[key];
    if (v.isVoid() || v.isUndefined())
        return {};
    if (v.isBool())
        return (bool) v ? "1" : "0";
    // A nested value is kept as one line of JSON instead of being lost, so a summary sent as a
    // list still shows its words.
    if (v.isObject() || v.isArray())
        return juce::JSON::toString (v, true);
    return v.toString();
}

// Bounded in depth: a reply is text from outside.
juce::var parse (const juce::String& t)
{
    juce::var v;
    juce::String error;
    // A failed parse becomes void, which isObject and isObjectOrList both reject, so callers test
    // the value and need no error path.
    return korvo::safeio::parseJson (t, v, error, 64) ? v : juce::var();
}

// The "{" and "[" scans try at most this many start positions, so that a hostile reply full
// of brackets cannot keep the worker busy for minutes.
constexpr int maxScanStarts = 2000;

// Appends to out, and leaves it as it was when v is no list, so a missing key gives an empty
// field.
void readList (const juce::var& v, juce::StringArray& out)
{
    if (auto* list = v.getArray())
        for (const auto& e : *list)
            out.add (e.isBool() ? ((bool) e ? "1" : "0") : e.toString());
}

bool hasTrackList (const juce::var& v)
{
    return isObject (v) && v["tracks"].isArray();
}

AIRecommendationSection section (const juce::var& v, const juce::String& fallbackTitle)
{
    AIRecommendationSection s;
    // The fallback stands in only for a missing key. A title that is present but null gives an
    // empty title.
    s.title = v.hasProperty ("title") ? text (v, "title") : fallbackTitle;
    s.description = text (v, "description");
    if (auto* tracks = v["tracks"].getArray())
        for (const auto& t : *tracks)
            if (isObject (t))
                s.tracks.push_back (parseTrack (t));
    return s;
}
} // namespace recparse_detail

using namespace recparse_detail;

// Tries the whole reply, then the first code fence, then each opening brace from the left. The
// first two steps accept a list as well as an object; the brace scan accepts objects only.
juce::var extractJson (const juce::String& reply)
{
    const auto trimmed = reply.trim();
    if (auto v = parse (trimmed); isObjectOrList (v))
        return v;

    // A fence marked as json is preferred even when a plain fence comes before it.
    int fence = trimmed.indexOf ("```json");
    if (fence < 0)
        fence = trimmed.indexOf ("```");
    if (fence >= 0)
    {
        const auto from = trimmed.substring (fence);
        // The rest of the fence line, such as a language tag, is skipped. A fence without a line
        // break or a closing mark falls through to the brace scan.
        const int lineBreak = from.indexOfChar ('\n');
        if (lineBreak >= 0)
        {
            const auto inner = from.substring (lineBreak + 1);
            const int close = inner.indexOf ("```");
            if (close >= 0)
                if (auto v = parse (inner.substring (0, close).trim()); isObjectOrList (v))
                    return v;
        }
    }

    int tries = 0;
    // Each try takes the text from one brace to the end. As the scan goes left to right, an outer
    // object that parses wins over the objects inside it.
    for (int pos = trimmed.indexOfChar ('{'); pos >= 0 && tries++ < maxScanStarts; pos = trimmed.indexOfChar (pos + 1, '{'))
        if (auto v = parse (trimmed.substring (pos)); isObject (v))
            return v;
    return {};
}

AIUserProfile parseUserProfile (const juce::String& reply)
{
    AIUserProfile p;
    const auto root = extractJson (reply);
    // A reply that holds only a list, or no JSON, gives an empty profile.
    if (! isObject (root))
        return p;
    p.listenerType = text (root, "listener_type");
    p.summary = text (root, "summary");
    p.hiddenGems = text (root, "hidden_gems");
    p.lifeMood = text (root, "life_mood");
    // One string in place of a list counts as a single trait.
    const auto& personality = root["personality"];
    if (personality.isArray())
        readList (personality, p.personalityTraits);
    else if (personality.isString())
        p.personalityTraits.add (personality.toString());

    // The taste and behaviour fields may sit in their own group or directly in the root. It is one
    // or the other: once the group is an object, the root's keys are not consulted.
    // userProfileToJson writes them flat, and that form reads back here too.
    const auto taste = isObject (root["taste_profile"]) ? root["taste_profile"] : root;
    readList (taste["core_genres"], p.coreGenres);
    p.moodPreference = text (taste, "mood_preference");
    p.eraSweetSpot = text (taste, "era_sweet_spot");
    p.audioQuality = text (taste, "audio_quality");

    const auto behaviour = isObject (root["behavioral_patterns"]) ? root["behavioral_patterns"] : root;
    p.whenTheyListen = text (behaviour, "when_they_listen");
    p.howTheyListen = text (behaviour, "how_they_listen");
    p.discoveryStyle = text (behaviour, "discovery_style");
    return p;
}

// Accepts a value of any type: one that is no object gives empty texts, a confidence of 0.5 and
// matched false.
AIRecommendedTrack parseTrack (const juce::var& v)
{
    AIRecommendedTrack t;
    t.trackId = text (v, "track_id");
    t.title = text (v, "title");
    t.artist = text (v, "artist");
    t.album = text (v, "album");
    t.reason = text (v, "reason");
    t.category = text (v, "category");
    t.filePath = text (v, "file_path");
    // A missing confidence counts as middling, 0.5. One that is present but no number, such as
    // "high", keeps the struct's 0.0.
    if (! isObject (v) || ! v.hasProperty ("confidence"))
        t.confidence = 0.5;
    else if (const auto& c = v["confidence"]; c.isDouble() || c.isInt() || c.isInt64())
        t.confidence = (double) c;
    // Models send this flag as a boolean, a text or a number. " TRUE ", "1" and 2 give true; "yes"
    // and a missing key leave it false.
    const auto& m = v["matched"];
    if (m.isBool())
        t.matched = (bool) m;
    else if (m.isString())
        t.matched = m.toString().trim().equalsIgnoreCase ("true") || m.toString().trim() == "1";
    else if (m.isInt() || m.isInt64() || m.isDouble())
        t.matched = (double) m != 0.0;
    return t;
}

AIRecommendationResult parseRecommendations (const juce::String& reply)
{
    AIRecommendationResult r;
    const auto root = extractJson (reply);
    if (root.isVoid())
        return r;
    r.theme = text (root, "theme");
    r.themeDescription = text (root, "theme_description");
    r.listeningOrder = text (root, "listening_order");
    // A fraction is cut off, so 62.8 gives 62. A length sent as text leaves the 0.
    if (isObject (root))
        if (const auto& d = root["total_duration_min"]; d.isInt() || d.isInt64() || d.isDouble())
            r.totalDurationMin = d.isDouble() ? (int) (double) d : (int) d;

    // Sections enter the result only through here, so it never holds one without tracks.
    const auto addIfTracks = [&r] (AIRecommendationSection s)
    {
        if (! s.tracks.empty())
            r.sections.push_back (std::move (s));
    };

    // Only the first entry decides whether this shape applies; later entries without tracks are
    // then dropped one by one. If none is left, the looser shapes below get their turn.
    if (isObject (root))
        if (auto* sections = root["sections"].getArray(); sections != nullptr && ! sections->isEmpty() && hasTrackList (sections->getReference (0)))
            for (const auto& s : *sections)
                if (isObject (s))
                    addIfTracks (section (s, {}));
    if (! r.sections.empty())
        return r;

    juce::var candidate;
    bool found = false;
    if (isObject (root))
    {
        // The order of the keys is their priority. The first one with a value ends the search
        // whatever its type, since an object found here is read as named sections further down.
        for (const auto* key : { "recommendations", "tracks", "picks", "songs", "suggested_tracks", "recommended_tracks" })
            if (root.hasProperty (key) && ! root[key].isVoid())
            {
                candidate = root[key];
                found = true;
                break;
            }
        if (! found)
            for (const auto& prop : root.getDynamicObject()->getProperties())
                if (prop.name.toString() != "sections")
                    if (auto* list = prop.value.getArray(); list != nullptr && ! list->isEmpty() && isObject (list->getReference (0)))
                    {
                        candidate = prop.value;
                        found = true;
                        break;
                    }
    }
    if (! found)
    {
        // Bracket scan over the reply as received: the longest list of objects wins.
        std::u32string chars;
        // One array element per character gives direct indexing, where a juce::String would have
        // to be walked from its start each time.
        for (auto p = reply.getCharPointer(); ! p.isEmpty(); ++p)
            chars.push_back ((char32_t) *p);
        int bestSize = 0, tries = 0;
        for (size_t start = 0; start < chars.size() && tries < maxScanStarts; ++start)
        {
            if (chars[start] != U'[')
                continue;
            ++tries;
            // For [[1],[2]] the depth runs 1, 2, 1, 2, 1, 0, so the cut ends at the outer bracket.
            // The count only proposes a range; parse decides whether it is JSON.
            int depth = 0;
            size_t end = 0;
            bool closed = false;
            for (size_t i = start; i < chars.size(); ++i)
            {
                depth += chars[i] == U'[' ? 1 : chars[i] == U']' ? -1 : 0;
                if (depth == 0)
                {
                    end = i;
                    closed = true;
                    break;
                }
            }
            if (! closed)
                continue;
            const auto v = parse (juce::String (juce::CharPointer_UTF32 ((const juce::juce_wchar*) chars.data() + start),
                                                juce::CharPointer_UTF32 ((const juce::juce_wchar*) chars.data() + end + 1)));
            // The comparison is strict, so the earliest of equally long lists stays.
            if (auto* list = v.getArray(); list != nullptr && ! list->isEmpty() && isObject (list->getReference (0)) && list->size() > bestSize)
            {
                bestSize = list->size();
                candidate = v;
            }
        }
    }

    if (auto* list = candidate.getArray())
    {
        // Entries with their own track list become sections at once; loose tracks gather here and
        // follow as one last section.
        AIRecommendationSection flat;
        flat.title = r.theme.isNotEmpty() ? r.theme : juce::String ("Recommendations");
        for (const auto& e : *list)
        {
            if (! isObject (e))
                continue;
            if (hasTrackList (e))
                addIfTracks (section (e, {}));
            else
                flat.tracks.push_back (parseTrack (e));
        }
        addIfTracks (std::move (flat));
    }
    else if (isObject (candidate))
    {
        // A map of sections: {"Morning": {"tracks": [...]}} gives a section titled Morning unless
        // it brings its own title.
        for (const auto& prop : candidate.getDynamicObject()->getProperties())
            if (isObject (prop.value))
                addIfTracks (section (prop.value, prop.name.toString()));
    }
    return r;
}

juce::var toVarArray (const juce::StringArray& items)
{
    juce::Array<juce::var> list;
    for (const auto& s : items)
        list.add (s);
    return juce::var (list);
}

juce::var userProfileToJson (const AIUserProfile& p)
{
    // The juce::var made at the end holds a counted reference to this object, so nothing here
    // deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("listener_type", p.listenerType);
    o->setProperty ("summary", p.summary);
    o->setProperty ("personality", toVarArray (p.personalityTraits));
    o->setProperty ("hidden_gems", p.hiddenGems);
    o->setProperty ("life_mood", p.lifeMood);
    o->setProperty ("core_genres", toVarArray (p.coreGenres));
    o->setProperty ("mood_preference", p.moodPreference);
    o->setProperty ("era_sweet_spot", p.eraSweetSpot);
    o->setProperty ("audio_quality", p.audioQuality);
    o->setProperty ("when_they_listen", p.whenTheyListen);
    o->setProperty ("how_they_listen", p.howTheyListen);
    o->setProperty ("discovery_style", p.discoveryStyle);
    return juce::var (o);
}

// Uses the keys that parseRecommendations and parseTrack read, so a stored result comes back
// through the sections shape. Confidence is written even when it is 0, otherwise reading would
// turn it into 0.5.
juce::var recommendationResultToJson (const AIRecommendationResult& r)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("theme", r.theme);
    o->setProperty ("theme_description", r.themeDescription);
    o->setProperty ("listening_order", r.listeningOrder);
    o->setProperty ("total_duration_min", r.totalDurationMin);
    juce::Array<juce::var> sections;
    for (const auto& s : r.sections)
    {
        auto* so = new juce::DynamicObject();
        so->setProperty ("title", s.title);
        so->setProperty ("description", s.description);
        juce::Array<juce::var> tracks;
        for (const auto& t : s.tracks)
        {
            auto* to = new juce::DynamicObject();
            to->setProperty ("track_id", t.trackId);
            to->setProperty ("title", t.title);
            to->setProperty ("artist", t.artist);
            to->setProperty ("album", t.album);
            to->setProperty ("reason", t.reason);
            to->setProperty ("confidence", t.confidence);
            to->setProperty ("category", t.category);
            to->setProperty ("file_path", t.filePath);
            to->setProperty ("matched", t.matched);
            tracks.add (juce::var (to));
        }
        so->setProperty ("tracks", tracks);
        sections.add (juce::var (so));
    }
    o->setProperty ("sections", sections);
    return juce::var (o);
}
} // namespace RecommendationResponseParser
