#pragma once

// Helpers the bridge's job files share: argument texts, the typed-request rules on web API
// answers, and the readers of relationships.
#include "Online/MusicKitProvider.h"

namespace korvo::applemusic::jobs
{
inline juce::String argText (const char* s) { return s == nullptr ? juce::String() : juce::String (juce::CharPointer_UTF8 (s)); }

inline MusicKitProvider& provider() { return MusicKitProvider::shared(); }

// A typed request of the framework fails on an error status; the service's error title says why.
inline std::optional<ApiError> typedFailure (const WebResponse& r)
{
    if (r.error)
        return r.error;
    if (r.isSuccess())
        return std::nullopt;
    juce::String message = "HTTP " + juce::String (r.status);
    const auto doc = parseBody (r.data);
    if (const auto* arr = doc.getProperty ("errors", {}).getArray(); arr != nullptr && ! arr->isEmpty())
        if (auto title = text (arr->getFirst(), "title"); title.isNotEmpty())
            message << ": " << title.substring (0, 200);
    return ApiError { "MusicKit.MusicDataRequest.Error", r.status, message };
}

inline juce::var resultsBucket (const juce::var& doc, const juce::String& type)
{
    return rawObj (rawObj (doc.getProperty ("results", {})).getProperty (juce::Identifier (type), {}));
}

inline juce::var firstElement (const juce::var& maybeArray)
{
    if (const auto* arr = maybeArray.getArray(); arr != nullptr && ! arr->isEmpty())
        return rawObj (arr->getFirst());
    return rawObj ({});
}

inline juce::Array<juce::var> encodeAll (const juce::Array<juce::var>& items, const std::function<juce::var (const juce::var&)>& encode)
{
    juce::Array<juce::var> out;
    for (const auto& i : items)
        out.add (encode (i));
    return out;
}

// storefront, then one GET under the catalog.
inline void catalogGet (const WebApiConfig& cfg, const juce::String& pathAfterStorefront, Query query, std::function<void (const WebResponse&)> then)
{
    provider().storefront (cfg, [cfg, pathAfterStorefront, query = std::move (query), then = std::move (then)] (const juce::String& sf)
    {
        provider().request (cfg, "catalog/" + encodePathSegment (sf) + pathAfterStorefront, query, "GET", std::nullopt, then);
    });
}

// A typed lookup of one resource: the first item, or void when there is none. With
// `failuresAreErrors` (library requests) a failure other than "not found" ends the job.
inline void typedFirst (const WebApiConfig& cfg, const juce::String& path, Query query, bool failuresAreErrors, BoxPtr box,
                 std::function<void (juce::var)> then)
{
    provider().request (cfg, path, query, "GET", std::nullopt, [failuresAreErrors, box, then] (const WebResponse& r)
    {
        if (failuresAreErrors && (r.error || (! r.isSuccess() && r.status != 404)))
            return box->deliverError (*typedFailure (r));
        auto items = r.isSuccess() ? rawItems (parseBody (r.data)) : juce::Array<juce::var>();
        then (items.isEmpty() ? juce::var() : items.getFirst());
    });
}

inline juce::Array<juce::var> relationshipItems (const juce::var& resource, const char* group, const char* name)
{
    return rawItems (rawObj (rawObj (resource.getProperty (group, {})).getProperty (name, {})));
}

inline bool hasWebArt (const juce::var& item) { return text (item, "artworkUrl").startsWith ("http"); }

inline void setArray (juce::var& obj, const char* key, juce::Array<juce::var> items) { obj.getDynamicObject()->setProperty (key, std::move (items)); }

inline juce::Array<juce::var> arrayAt (const juce::var& obj, const char* key)
{
    if (const auto* arr = obj.getProperty (key, {}).getArray())
        return *arr;
    return {};
}

} // namespace korvo::applemusic::jobs
