#include "AI/RecommendationCache.h"

juce::String RecommendationCache::getCacheStatusJson() const
{
    const auto entry = []
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("exists", false);
        o->setProperty ("expired", true);
        o->setProperty ("timestamp", (juce::int64) 0);
        return juce::var (o);
    };
    auto* o = new juce::DynamicObject();
    o->setProperty ("profile", entry());
    o->setProperty ("recommendations", entry());
    o->setProperty ("last_known_track_count", 0);
    return juce::JSON::toString (juce::var (o), true);
}
