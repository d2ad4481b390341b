#pragma once

#include "KorvoPch.h"

#include <functional>
#include <optional>
#include <variant>

// The Apple Music web API as the bridge reaches it on Linux: the documented REST service with a
// developer token (Bearer) and, on the user's "me/" paths, the user token. Tokens come from the
// secret store and never reach a log line, an error text or an answer.
namespace korvo::applemusic
{
inline constexpr const char* apiBaseUrlKey = "appleMusicApiBaseUrl";         // plain setting
inline constexpr const char* defaultApiBaseUrl = "https://api.music.apple.com/v1/";
inline constexpr const char* developerTokenItem = "appleMusic_developerToken"; // secret store items
inline constexpr const char* userTokenItem = "appleMusic_userToken";

struct WebApiConfig
{
    juce::String baseUrl = defaultApiBaseUrl; // ends in "/"
    juce::String developerToken;
    juce::String userToken;
    juce::String itunesSearchBaseUrl;         // empty: no iTunes lookups

    bool available() const { return developerToken.isNotEmpty(); }
    // Blocks on the secret store: worker threads only.
    static WebApiConfig fromSettingsAndSecrets();
};

// The bridge's own errors are of domain "TBMusicKit"; transport failures of "NSURLErrorDomain"
// with the code of the failure, as the pages already read them.
struct ApiError
{
    juce::String domain;
    int code = 0;
    juce::String message;
    juce::String description() const;
};

struct WebResponse
{
    int status = 0;
    juce::MemoryBlock data;
    std::optional<ApiError> error; // the request did not complete

    bool isSuccess() const { return ! error && status >= 200 && status <= 299; }
};

using Query = std::vector<std::pair<juce::String, juce::String>>;

// One path segment, RFC 3986: unreserved characters stay, every other byte becomes %XX.
juce::String encodePathSegment (const juce::String& value);
// A query value: the same rule, so "&", "=", "+", "?" and "/" can never change the query.
juce::String encodeQueryValue (const juce::String& value);

// The request URL for a path under the version root; brackets of names such as "ids[l.albums]"
// stay literal. Error TBMusicKit 10 when the text is no valid URL.
std::variant<juce::String, ApiError> apiURL (const WebApiConfig& config, const juce::String& path, const Query& query = {});

// Sends one request; worker threads only. Bounded to 60 s and 8 MB.
WebResponse musicDataBlocking (const WebApiConfig& config, const juce::String& url, const juce::String& method,
                               const std::optional<juce::MemoryBlock>& body, std::function<bool()> shouldAbort);
} // namespace korvo::applemusic
