#include "AI/RecommendationCache.h"
#include "AI/ListeningSignalCollector.h"
#include "Utils/AppPaths.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"

#include <sys/stat.h>

namespace reccache_detail
{
// The file's whole text as a JSON object written back out, or empty when it is none.
juce::String objectText (const juce::File& f)
{
    if (! f.existsAsFile())
        return {};
    juce::var v;
    juce::String error;
    if (! korvo::safeio::loadJsonFile (f, v, error) || v.getDynamicObject() == nullptr)
        return {};
    return juce::JSON::toString (v, false);
}

juce::int64 modificationMs (const juce::File& f)
{
    struct stat st {};
    if (! f.existsAsFile() || stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return 0;
    return (juce::int64) st.st_mtim.tv_sec * 1000 + (juce::int64) st.st_mtim.tv_nsec / 1000000;
}

bool write (const juce::File& f, const juce::var& json, juce::String* error)
{
    juce::String e;
    const bool ok = korvo::safeio::writeFileAtomically (f, juce::JSON::toString (json, true), e);
    if (! ok)
    {
        korvo::logLine ("[AI] could not store " + f.getFullPathName() + ": " + e);
        if (error != nullptr)
            *error = e;
    }
    return ok;
}
} // namespace reccache_detail

juce::int64 RecommendationCache::now() const
{
    return clock ? clock() : listening::wallClockMs();
}

juce::File RecommendationCache::getCacheDir() const
{
    const auto dir = folderOverride != juce::File() ? folderOverride : AppPaths::getDataFolder().getChildFile ("ai_recommendations");
    dir.createDirectory();
    return dir;
}

bool RecommendationCache::hasCachedProfile() const
{
    return file ("profile.json").existsAsFile();
}

bool RecommendationCache::hasCachedRecommendations() const
{
    return file ("recommendations.json").existsAsFile();
}

AIUserProfile RecommendationCache::getCachedProfile() const
{
    const auto text = reccache_detail::objectText (file ("profile.json"));
    return text.isEmpty() ? AIUserProfile() : RecommendationResponseParser::parseUserProfile (text);
}

AIRecommendationResult RecommendationCache::getCachedRecommendations() const
{
    const auto text = reccache_detail::objectText (file ("recommendations.json"));
    return text.isEmpty() ? AIRecommendationResult() : RecommendationResponseParser::parseRecommendations (text);
}

bool RecommendationCache::saveRecommendations (const AIRecommendationResult& result, juce::String* error)
{
    if (! reccache_detail::write (file ("recommendations.json"), RecommendationResponseParser::recommendationResultToJson (result), error))
        return false;
    recommendationsTimestampMs = now();
    return true;
}

bool RecommendationCache::saveProfile (const AIUserProfile& profile, juce::String* error)
{
    if (! reccache_detail::write (file ("profile.json"), RecommendationResponseParser::userProfileToJson (profile), error))
        return false;
    profileTimestampMs = now();
    return true;
}

void RecommendationCache::invalidateProfile()
{
    file ("profile.json").deleteFile();
    profileTimestampMs = 0;
}

void RecommendationCache::invalidateRecommendations()
{
    file ("recommendations.json").deleteFile();
    recommendationsTimestampMs = 0;
}

void RecommendationCache::stampFromFiles()
{
    profileTimestampMs = reccache_detail::modificationMs (file ("profile.json"));
    recommendationsTimestampMs = reccache_detail::modificationMs (file ("recommendations.json"));
}

void RecommendationCache::recordTrackCount (int count, juce::PropertiesFile* settings)
{
    // The count of the run before comes from the settings: a field that starts at 0 each run
    // would never see the library change between runs.
    int old = lastKnownTrackCount.load();
    if (old <= 0 && settings != nullptr)
        old = settings->getIntValue (trackCountSetting, 0);
    if (old > 0 && std::abs ((double) count - (double) old) / (double) old > 0.1)
    {
        korvo::logLine ("[AI] library changed from " + juce::String (old) + " to " + juce::String (count)
                        + " tracks: the stored profile and picks are dropped");
        invalidateProfile();
        invalidateRecommendations();
    }
    lastKnownTrackCount = count;
    if (settings != nullptr)
    {
        settings->setValue (trackCountSetting, count);
        settings->saveIfNeeded();
    }
}

juce::String RecommendationCache::getCacheStatusJson() const
{
    const auto t = now();
    const auto entry = [t] (bool exists, juce::int64 stamp, juce::int64 maxAge)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("exists", exists);
        o->setProperty ("expired", ! exists || t - stamp > maxAge);
        o->setProperty ("timestamp", stamp);
        return juce::var (o);
    };
    auto* o = new juce::DynamicObject();
    o->setProperty ("profile", entry (hasCachedProfile(), profileTimestampMs.load(), profileMaxAgeMs));
    o->setProperty ("recommendations", entry (hasCachedRecommendations(), recommendationsTimestampMs.load(), recommendationsMaxAgeMs));
    o->setProperty ("last_known_track_count", lastKnownTrackCount.load());
    return juce::JSON::toString (juce::var (o), false);
}
