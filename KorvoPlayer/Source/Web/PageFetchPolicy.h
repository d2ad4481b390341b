#pragma once

#include "Web/WebViewPageSetup.h"

#include <vector>

// The one rule for what a page's fetch natives may reach: skins ("skinFetchUrl"), wallpapers,
// the home and radio pages and tools ("pageFetchUrl", "toolFetchUrl"), the artwork cache and the
// torrent natives. Every connection of a transfer, redirects included, is judged by the numeric
// address it dials (after name resolution, so a name that resolves to loopback, or changes its
// answer between two looks, gains nothing): public addresses pass; loopback, private,
// link-local, multicast and unspecified ones (v4, v6 and v4 inside v6) pass only when they are
// where a service base URL the user configured points, on that base's port. The player's own
// API is never reached, configured or not, and every page request carries pageFetchHeader,
// which the API refuses. Any thread.
namespace PageFetchPolicy
{
inline constexpr const char* pageFetchHeader = "X-Korvo-Page-Fetch";
// The largest request body and header block a page may send.
inline constexpr int maxRequestBodyBytes = 1048576;
inline constexpr int maxRequestHeaderBytes = 65536;

// The service base URLs the user configured, from the settings or the environment (one table:
// the metadata services, the Apple Music API, the iTunes search, the radio directory, the store).
juce::StringArray configuredServiceBases();

// A numeric address and port a base URL's host resolves to.
struct Endpoint
{
    juce::String address;
    int port = 0;
};
std::vector<Endpoint> resolveBases (const juce::StringArray& bases);

// The port the player's own API listens on, on loopback (0: none). The server sets it.
void setOwnApiPort (int port);
int ownApiPort();

// The rule for one dialled address, given the configured endpoints.
bool admits (const juce::String& address, int port, const std::vector<Endpoint>& configured);

// The filter for one request: configured bases are resolved only when a non-public address
// is dialled, once per request. `ownLoopbackPort`, above 0, is one more loopback port the page
// may reach (a tool's own backend); never the API's.
WebViewPageSetup::PeerFilter filter (int ownLoopbackPort = 0);

// fetchUrlAsync under the policy: the filter, the marker header, the request bounds.
void fetch (const juce::String& url, const juce::var& options, int maxTextChars, WebViewPageSetup::FetchCallback callback,
            juce::int64 maxBinaryBytes, int ownLoopbackPort = 0);
} // namespace PageFetchPolicy
