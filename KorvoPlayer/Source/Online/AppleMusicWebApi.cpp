#include "Online/AppleMusicWebApi.h"
#include "Online/OnlineService.h"

#include "Platform/SecretStore.h"
#include "Utils/HttpClient.h"
#include "Utils/SharedSettings.h"

namespace korvo::applemusic
{
namespace
{
juce::String percentEncode (const juce::String& value)
{
    juce::String out;
    const char* hex = "0123456789ABCDEF";
    for (auto* p = value.toRawUTF8(); *p != 0; ++p)
    {
        const auto c = (unsigned char) *p;
        if (juce::CharacterFunctions::isLetterOrDigit ((char) c) && c < 0x80)
            out << (char) c;
        else if (c == '-' || c == '.' || c == '_' || c == '~')
            out << (char) c;
        else
            out << '%' << hex[c >> 4] << hex[c & 15];
    }
    return out;
}

// Scheme and host of the base, the fallback of a path that does not parse.
juce::String rootOf (const juce::String& base)
{
    const auto schemeEnd = base.indexOf ("://");
    if (schemeEnd < 0)
        return base;
    const auto pathStart = base.indexOfChar (schemeEnd + 3, '/');
    return pathStart < 0 ? base : base.substring (0, pathStart);
}

bool parsesAsUrl (const juce::String& text)
{
    if (! (text.startsWithIgnoreCase ("http://") || text.startsWithIgnoreCase ("https://")))
        return false;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' || c == '|' || c == '}')
            return false;
    }
    return juce::URL (text).getDomain().isNotEmpty();
}
} // namespace

WebApiConfig WebApiConfig::fromSettingsAndSecrets()
{
    WebApiConfig c;
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
    {
        c.baseUrl = settings->getValue (apiBaseUrlKey, defaultApiBaseUrl).trim();
    }
    c.itunesSearchBaseUrl = OnlineService::serviceAddress (SettingsKeys::itunesSearchBaseUrl, SettingsDefaults::itunesSearchBaseUrl, "KORVO_ITUNES_BASE_URL");
    if (c.baseUrl.isEmpty())
        c.baseUrl = defaultApiBaseUrl;
    if (! c.baseUrl.endsWithChar ('/'))
        c.baseUrl << '/';
    auto& secrets = korvo::platform::SecretStore::getInstance();
    c.developerToken = secrets.lookup (developerTokenItem).value_or (juce::String()).trim();
    c.userToken = secrets.lookup (userTokenItem).value_or (juce::String()).trim();
    return c;
}

juce::String ApiError::description() const
{
    return "Error Domain=" + domain + " Code=" + juce::String (code) + " \"" + message + "\"";
}

juce::String encodePathSegment (const juce::String& value) { return percentEncode (value); }
juce::String encodeQueryValue (const juce::String& value) { return percentEncode (value); }

std::variant<juce::String, ApiError> apiURL (const WebApiConfig& config, const juce::String& path, const Query& query)
{
    juce::String url = config.baseUrl + path;
    if (! parsesAsUrl (url))
        return rootOf (config.baseUrl);
    if (! query.empty())
    {
        juce::StringArray items;
        for (const auto& [name, value] : query)
            items.add (percentEncode (name) + "=" + percentEncode (value));
        url << "?" << items.joinIntoString ("&");
    }
    if (url.contains ("%5B"))
        url = url.replace ("%5B", "[").replace ("%5D", "]");
    if (! juce::URL (url).isWellFormed() || juce::URL (url).getDomain().isEmpty())
        return ApiError { "TBMusicKit", 10, "the request URL is not valid" };
    return url;
}

WebResponse musicDataBlocking (const WebApiConfig& config, const juce::String& url, const juce::String& method,
                               const std::optional<juce::MemoryBlock>& body, std::function<bool()> shouldAbort)
{
    HttpClient::Request request;
    request.method = method;
    if (body)
    {
        request.body = *body;
        request.contentType = "application/json";
    }
    HttpClient::Options options;
    options.timeoutMs = 15000;
    options.totalTimeoutMs = 60000;
    options.maxBodyBytes = 8 * 1024 * 1024;
    options.maxRedirects = 0;
    options.shouldAbort = std::move (shouldAbort);
    juce::StringArray headers { "Authorization: Bearer " + config.developerToken, "Accept: application/json" };
    if (config.userToken.isNotEmpty() && url.startsWith (config.baseUrl + "me/"))
        headers.add ("Music-User-Token: " + config.userToken);
    options.headers = headers.joinIntoString ("\n");

    const auto sent = HttpClient::send (url, request, options);
    WebResponse r;
    if (sent.error.isNotEmpty() || sent.statusCode == 0)
    {
        // The transport's text names no header, so no token can reach it.
        r.error = ApiError { "NSURLErrorDomain", -1004, sent.error.isNotEmpty() ? sent.error : juce::String ("the request did not complete") };
        return r;
    }
    r.status = sent.statusCode;
    r.data = sent.data;
    return r;
}
} // namespace korvo::applemusic
