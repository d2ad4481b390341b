/*
 * Bounds a page's request and decides, connection by connection, which numeric addresses it may
 * dial. fetch() checks the sizes, rebuilds the headers and passes the transfer a predicate from
 * filter(). That predicate lets public addresses through at once and asks admits() about the rest,
 * against endpoints that resolveBases() makes from the configured bases. The API's port is the one
 * mutable value shared between requests; it is atomic and read at each judgement, so
 * setOwnApiPort() also affects predicates already handed out.
 */
#include "Web/PageFetchPolicy.h"

#include "Online/AppleMusicWebApi.h"
#include "Online/OnlineService.h"
#include "Utils/HttpClient.h"
#include "Utils/SharedSettings.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <sys/socket.h>

namespace PageFetchPolicy
{
namespace pagefetch_detail
{
std::atomic<int>& ownPort()
{
    static std::atomic<int> port { 0 };
    return port;
}

juce::String setting (const char* key)
{
    // Without a settings file the result is empty, and configuredServiceBases() drops it for
    // lacking an http prefix.
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        return settings->getValue (key, {}).trim();
    return {};
}

juce::String environment (const char* name)
{
    return juce::SystemStats::getEnvironmentVariable (name, {}).trim();
}

// Every base a user can point at a server of their own, in one table.
struct BaseSource
{
    const char* what;
    // A function instead of a stored string: the value is looked up at each call, so a changed
    // setting counts from the next request that resolves the bases.
    std::function<juce::String()> read;
};

const std::vector<BaseSource>& baseSources()
{
    static const std::vector<BaseSource> sources {
        { "TheAudioDB", [] { return OnlineService::readBaseUrl (OnlineService::audioDbBaseUrlKey, OnlineService::audioDbDefault); } },
        { "MusicBrainz", [] { return OnlineService::readBaseUrl (OnlineService::musicBrainzBaseUrlKey, OnlineService::musicBrainzDefault); } },
        { "Cover Art Archive",
          [] { return OnlineService::readBaseUrl (OnlineService::coverArtArchiveBaseUrlKey, OnlineService::coverArtArchiveDefault); } },
        { "Discogs", [] { return OnlineService::readBaseUrl (OnlineService::discogsBaseUrlKey, OnlineService::discogsDefault); } },
        { "Apple Music API", [] { return setting (korvo::applemusic::apiBaseUrlKey); } },
        { "iTunes search", [] { return environment ("KORVO_ITUNES_BASE_URL"); } },
        { "radio directory", [] { return setting ("radioDirectoryUrl"); } },
        { "store", [] { return environment ("KORVO_STORE_BASE_URL"); } },
    };
    return sources;
}

// The address in one form: IPv4 carried in IPv6 written as IPv4, IPv6 in its short form.
juce::String canonical (const juce::String& address)
{
    // Dotted IPv4 is already in its one form. Text that parses as neither family also comes back
    // unchanged.
    in_addr v4 {};
    if (inet_pton (AF_INET, address.toRawUTF8(), &v4) == 1)
        return address;
    in6_addr v6 {};
    if (inet_pton (AF_INET6, address.toRawUTF8(), &v6) != 1)
        return address;
    char text[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED (&v6))
    {
        std::memcpy (&v4, v6.s6_addr + 12, 4);
        inet_ntop (AF_INET, &v4, text, sizeof (text));
    }
    else
    {
        // Rewriting gives one spelling per address: "0:0:0:0:0:0:0:1" becomes "::1".
        inet_ntop (AF_INET6, &v6, text, sizeof (text));
    }
    return juce::String (text);
}
} // namespace pagefetch_detail

juce::StringArray configuredServiceBases()
{
    juce::StringArray bases;
    for (const auto& source : pagefetch_detail::baseSources())
    {
        const auto base = source.read();
        if (base.startsWithIgnoreCase ("http://") || base.startsWithIgnoreCase ("https://"))
            bases.addIfNotAlreadyThere (base);
    }
    return bases;
}

// Blocks on name lookups. One base can yield several endpoints; a base without a host, or whose
// name does not resolve, yields none, so its non-public addresses stay refused.
std::vector<Endpoint> resolveBases (const juce::StringArray& bases)
{
    std::vector<Endpoint> endpoints;
    for (const auto& base : bases)
    {
        const juce::URL url (base);
        auto host = url.getDomain();
        // getaddrinfo() wants an IPv6 literal bare: "[::1]" becomes "::1".
        if (host.startsWithChar ('[') && host.endsWithChar (']'))
            host = host.substring (1, host.length() - 1);
        if (host.isEmpty())
            continue;
        auto port = url.getPort();
        if (port <= 0)
            port = url.getScheme() == "https" ? 443 : 80;

        addrinfo hints {};
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps the lookup from listing each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo (host.toRawUTF8(), nullptr, &hints, &found) != 0)
            continue;
        for (auto* a = found; a != nullptr; a = a->ai_next)
        {
            char text[INET6_ADDRSTRLEN] = {};
            if (a->ai_family == AF_INET)
                inet_ntop (AF_INET, &reinterpret_cast<const sockaddr_in*> (a->ai_addr)->sin_addr, text, sizeof (text));
            else if (a->ai_family == AF_INET6)
                inet_ntop (AF_INET6, &reinterpret_cast<const sockaddr_in6*> (a->ai_addr)->sin6_addr, text, sizeof (text));
            // Still empty when the family was neither of the two or the conversion failed. Stored
            // in canonical form because admits() compares plain strings.
            if (text[0] != 0)
                endpoints.push_back ({ pagefetch_detail::canonical (text), port });
        }
        ::freeaddrinfo (found);
    }
    return endpoints;
}

void setOwnApiPort (int port)
{
    // A negative port ends as 0, which switches the API rule in admits() off.
    pagefetch_detail::ownPort() = juce::jlimit (0, 65535, port);
}

int ownApiPort()
{
    return pagefetch_detail::ownPort().load();
}

bool admits (const juce::String& address, int port, const std::vector<Endpoint>& configured)
{
    if (NetUtil::isPublicAddress (address))
        return true;
    // The API listens on loopback and, in LAN mode, on this machine's other addresses: no
    // address that is not public reaches its port, configured or not.
    const auto own = ownApiPort();
    // Must stand before the loop below: a configured base that points at the API's port would
    // otherwise let a page in.
    if (own > 0 && port == own)
        return false;
    const auto dialled = pagefetch_detail::canonical (address);
    for (const auto& e : configured)
        if (e.port == port && e.address == dialled)
            return true;
    return false;
}

WebViewPageSetup::PeerFilter filter (int ownLoopbackPort)
{
    struct Lazy
    {
        std::once_flag once;
        std::vector<Endpoint> endpoints;
    };
    // Shared ownership lets every copy of the returned function use the same list and flag; a
    // once_flag itself cannot be copied.
    auto lazy = std::make_shared<Lazy>();
    return [lazy, ownLoopbackPort] (const juce::String& address, int port)
    {
        if (NetUtil::isPublicAddress (address))
            return true;
        // A backend port equal to the API's fails this test and is then refused by admits(). The
        // port on a non-loopback address gets no privilege here either.
        if (ownLoopbackPort > 0 && port == ownLoopbackPort && port != ownApiPort() && NetUtil::isLoopbackAddress (address))
            return true;
        // Runs on whichever thread dials first, and a second caller waits for it. Later redirects
        // of the same request reuse the list.
        std::call_once (lazy->once, [&] { lazy->endpoints = resolveBases (configuredServiceBases()); });
        return admits (address, port, lazy->endpoints);
    };
}

void fetch (const juce::String& url, const juce::var& options, int maxTextChars, WebViewPageSetup::FetchCallback callback,
            juce::int64 maxBinaryBytes, int ownLoopbackPort)
{
    auto* given = options.getDynamicObject();
    // Measured in UTF-8 bytes, not characters, so "é" counts 2. A refusal calls back right here,
    // on the caller's thread, before any connection.
    const auto body = given != nullptr ? given->getProperty ("body").toString() : juce::String();
    if (body.getNumBytesAsUTF8() > (size_t) maxRequestBodyBytes)
    {
        if (callback)
            callback (false, 0, {}, "request body larger than " + juce::String (maxRequestBodyBytes) + " bytes");
        return;
    }

    // Works on a clone, so the caller's options keep their own headers.
    juce::DynamicObject::Ptr copy = given != nullptr ? given->clone() : juce::DynamicObject::Ptr (new juce::DynamicObject());
    // Shares the object with `copy`, so the headers set further down are seen through it too.
    const juce::var bounded (copy.get());
    juce::DynamicObject::Ptr headers (new juce::DynamicObject());
    size_t headerBytes = 0;
    if (given != nullptr)
        if (auto* pageHeaders = given->getProperty ("headers").getDynamicObject())
            for (const auto& h : pageHeaders->getProperties())
            {
                // A page names no marker of its own and sends no line breaks inside a header.
                const auto name = h.name.toString();
                const auto value = h.value.toString();
                if (name.equalsIgnoreCase (pageFetchHeader) || name.containsAnyOf ("\r\n:") || value.containsAnyOf ("\r\n"))
                    continue;
                headerBytes += (size_t) name.getNumBytesAsUTF8() + (size_t) value.getNumBytesAsUTF8() + 4;
                headers->setProperty (h.name, h.value);
            }
    if (headerBytes > (size_t) maxRequestHeaderBytes)
    {
        if (callback)
            callback (false, 0, {}, "request headers larger than " + juce::String (maxRequestHeaderBytes) + " bytes");
        return;
    }
    // Set after the page's headers were filtered, so its value is always this one; it is not
    // counted in the bound.
    headers->setProperty (pageFetchHeader, "1");
    copy->setProperty ("headers", juce::var (headers.get()));

    WebViewPageSetup::fetchUrlAsync (url, bounded, maxTextChars, std::move (callback), maxBinaryBytes, filter (ownLoopbackPort));
}
} // namespace PageFetchPolicy
