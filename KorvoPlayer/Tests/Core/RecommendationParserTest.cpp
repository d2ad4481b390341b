// Reading model replies: JSON dug out of prose and fences, lenient fields and the section
// fallbacks; and the stored forms read back unchanged.
#include "AI/RecommendationTypes.h"

#include <gtest/gtest.h>

using namespace RecommendationResponseParser;

namespace recparsetest
{
// "Section:track,track|Section:..." of a result, for compact expectations.
juce::String shape (const AIRecommendationResult& r)
{
    // A result without sections gives an empty string, which is what the cases with no usable
    // reply expect.
    juce::StringArray sections;
    for (const auto& s : r.sections)
    {
        juce::StringArray titles;
        for (const auto& t : s.tracks)
            titles.add (t.title);
        sections.add (s.title + ":" + titles.joinIntoString (","));
    }
    return sections.joinIntoString ("|");
}
} // namespace recparsetest

TEST (RecommendationParser, ExtractsJsonFromReplies)
{
    // A null key means that nothing may be found and the result must be void. Otherwise the key
    // has to sit at the top level of the value found, which tells an inner object from an outer
    // one.
    struct Case { const char* what; const char* reply; const char* key; };
    // In the broken case the first brace is never closed, so the search goes on to the next one
    // and finds {"e":5}.
    const Case cases[] = {
        { "plain object", "  {\"a\":1}  ", "a" },
        { "prose around a json fence", "Sure!\n```json\n{\"b\":2}\n```\nEnjoy", "b" },
        { "bare fence", "Here:\n```\n{\"c\":3}\n```", "c" },
        { "object in prose", "I picked {\"d\":4} for you.", "d" },
        { "broken first object, inner one parses", "Take {\"x\": {\"e\":5} oops", "e" },
        { "nothing", "no json here", nullptr },
        { "empty", "", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto v = extractJson (c.reply);
        if (c.key == nullptr)
            EXPECT_TRUE (v.isVoid());
        else
            EXPECT_TRUE (v.hasProperty (c.key));
    }
}

TEST (RecommendationParser, SectionsAndFallbacks)
{
    struct Case { const char* what; const char* reply; const char* shape; };
    // A section needs a title and tracks: in the second case "A" has no tracks and the other has
    // no title, so the search moves on to "picks". The theme names a flat list, with
    // "Recommendations" in its place when it is missing or empty. A null "recommendations" lets
    // the search continue, but a string there ends it and "songs" is not tried. In an object keyed
    // by section the key is the title, unless the section has its own, as "P2" does.
    const Case cases[] = {
        { "explicit sections", R"({"sections":[{"title":"A","tracks":[{"title":"1"}]},{"title":"Empty","tracks":[]},"x"]})", "A:1" },
        { "sections without tracks fall back", R"({"theme":"T","sections":[{"title":"A"},{"tracks":[{"title":"9"}]}],"picks":[{"title":"2"}]})", "T:2" },
        { "a list only", R"([{"title":"1"},{"title":"2"}])", "Recommendations:1,2" },
        { "recommendations null, tracks next", R"({"recommendations":null,"tracks":[{"title":"3"}]})", "Recommendations:3" },
        { "recommendations a string ends the search", R"({"recommendations":"none","songs":[{"title":"4"}]})", "" },
        { "nested sections first, flat last", R"({"theme":"Th","recommendations":[{"title":"5"},{"title":"N","tracks":[{"title":"6"}]}]})", "N:6|Th:5" },
        { "object keyed by section", R"({"recommendations":{"Warm":{"tracks":[{"title":"7"}]},"Peak":{"title":"P2","tracks":[{"title":"8"}]}}})", "Warm:7|P2:8" },
        { "first list property", R"({"theme":"","mix":[{"title":"9"}]})", "Recommendations:9" },
        // The first "{" gives the object {"title":"a"}: no list in it, so the reply is scanned.
        { "bracket scan keeps the longest list", "Options [{\"title\":\"a\"}] or [{\"title\":\"b\"},{\"title\":\"c\"}] ok", "Recommendations:b,c" },
        { "no JSON", "Sorry, I cannot.", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (recparsetest::shape (parseRecommendations (c.reply)), juce::String (c.shape));
    }
}

TEST (RecommendationParser, LenientFieldTypes)
{
    // The value is pasted into the JSON as it stands, so the quotes in the third case make it a
    // string, which counts as 0. A fraction is cut off and not rounded: 67.9 gives 67.
    struct DurationCase { const char* value; int expected; };
    for (const auto& c : { DurationCase { "67", 67 }, DurationCase { "67.9", 67 }, DurationCase { "\"67\"", 0 } })
        EXPECT_EQ (parseRecommendations (juce::String ("{\"total_duration_min\":") + c.value + ",\"tracks\":[{\"title\":\"t\"}]}").totalDurationMin,
                   c.expected) << c.value;

    struct TrackCase { const char* json; double confidence; bool matched; };
    // A missing confidence gives 0.5, but one that is present and not a number, such as "0.9" in
    // quotes or null, gives 0. For matched, a number other than 0 is true, and a string is trimmed
    // and must read "true" in any case or "1", so "1.0" and "yes" are false.
    const TrackCase tracks[] = {
        { R"({"title":"t"})", 0.5, false },
        { R"({"confidence":"0.9","matched":" TRUE "})", 0.0, true },
        { R"({"confidence":1,"matched":"1"})", 1.0, true },
        { R"({"confidence":0.25,"matched":2})", 0.25, true },
        { R"({"confidence":null,"matched":"yes"})", 0.0, false },
        { R"({"matched":"1.0"})", 0.5, false },
    };
    for (const auto& c : tracks)
    {
        SCOPED_TRACE (c.json);
        const auto t = parseTrack (juce::JSON::parse (c.json));
        EXPECT_DOUBLE_EQ (t.confidence, c.confidence);
        EXPECT_EQ (t.matched, c.matched);
    }
    const auto number = parseTrack (juce::JSON::parse (R"({"title":12,"artist":true})"));
    // Values that are not strings are turned into text, and true becomes "1".
    EXPECT_EQ (number.title, "12");
    EXPECT_EQ (number.artist, "1");

    // A single string becomes a list of one for "personality", but "core_genres" takes nothing
    // from it and stays empty. The letters around the object stand for prose.
    const auto profile = parseUserProfile (R"(x {"listener_type":"Owl","personality":"calm","taste_profile":{"core_genres":"jazz","mood_preference":"m"},
        "behavioral_patterns":{"discovery_style":"radio"}} y)");
    EXPECT_EQ (profile.listenerType, "Owl");
    EXPECT_EQ (profile.personalityTraits, juce::StringArray ({ "calm" }));
    EXPECT_TRUE (profile.coreGenres.isEmpty());
    EXPECT_EQ (profile.moodPreference, "m");
    EXPECT_EQ (profile.discoveryStyle, "radio");
    EXPECT_TRUE (parseUserProfile ("").listenerType.isEmpty());
}

TEST (RecommendationParser, StoredFormsReadBackUnchanged)
{
    // Each field gets a different value, so two fields swapped on the way out or back would show.
    AIUserProfile p;
    p.listenerType = "The Midnight Jazz Explorer";
    p.summary = "S";
    p.personalityTraits = { "a", "b" };
    p.hiddenGems = "h";
    p.lifeMood = "l";
    p.coreGenres = { "jazz", "soul" };
    p.moodPreference = "m";
    p.eraSweetSpot = "e";
    p.audioQuality = "q";
    p.whenTheyListen = "w";
    p.howTheyListen = "o";
    p.discoveryStyle = "d";
    const auto back = parseUserProfile (juce::JSON::toString (userProfileToJson (p), true));
    // Compared as JSON text, which covers whatever the writer puts out. A field the writer itself
    // left out would be missing on both sides and go unnoticed.
    EXPECT_EQ (juce::JSON::toString (userProfileToJson (back)), juce::JSON::toString (userProfileToJson (p)));

    AIRecommendationResult r;
    r.theme = "Late";
    r.themeDescription = "why";
    r.listeningOrder = "a1,b2";
    r.totalDurationMin = 42;
    // The values are positional and follow the order in which the track type declares its fields.
    // The path and the matched flag are included because the stored form has to keep them.
    r.sections.push_back ({ "One", "d", { { "a1", "Song", "Artist", "because", "Album", 0.75, "deep_cut", "/m/a.flac", true } } });
    r.sections.push_back ({ "Empty", "", {} });
    const auto read = parseRecommendations (juce::JSON::toString (recommendationResultToJson (r), true));
    ASSERT_EQ (read.sections.size(), 1u);
    // Reading drops the section without tracks, so it is taken out of the original before the two
    // are compared.
    r.sections.pop_back();
    EXPECT_EQ (juce::JSON::toString (recommendationResultToJson (read)), juce::JSON::toString (recommendationResultToJson (r)));
}
