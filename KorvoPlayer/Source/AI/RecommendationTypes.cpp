#include "AI/RecommendationTypes.h"
#include "Remote/ApiEnvelope.h"

namespace RecommendationResponseParser
{
namespace
{
juce::var textList (const juce::StringArray& items)
{
    juce::Array<juce::var> list;
    for (const auto& s : items)
        list.add (s);
    return juce::var (list);
}
} // namespace

juce::var userProfileToJson (const AIUserProfile& p)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("listener_type", p.listenerType);
    o->setProperty ("summary", p.summary);
    o->setProperty ("personality", textList (p.personalityTraits));
    o->setProperty ("hidden_gems", p.hiddenGems);
    o->setProperty ("life_mood", p.lifeMood);
    o->setProperty ("core_genres", textList (p.coreGenres));
    o->setProperty ("mood_preference", p.moodPreference);
    o->setProperty ("era_sweet_spot", p.eraSweetSpot);
    o->setProperty ("audio_quality", p.audioQuality);
    o->setProperty ("when_they_listen", p.whenTheyListen);
    o->setProperty ("how_they_listen", p.howTheyListen);
    o->setProperty ("discovery_style", p.discoveryStyle);
    return juce::var (o);
}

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
            to->setProperty ("track_id", t.filePath.isNotEmpty() ? remote::trackId (t.filePath) : juce::String());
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
