/*
 * Decides whether an HTTP request may reach the player's remote API, and finds the names, token
 * and static files which that decision and the web remote rely on. admit runs its checks in a
 * fixed order and stops at the first refusal, which it writes into the response it was handed. It
 * compares the Host header with the policy's localNames, the kind of list localHostNames builds,
 * and a LAN peer's token with the policy's own. The file lookups report failure as an empty
 * juce::File, so callers must test for that.
 */
#include "Remote/RemoteAccess.h"
#include "Remote/ApiEnvelope.h"
#include "Utils/AssetsManager.h"
#include "Web/PageFetchPolicy.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

namespace remote
{
namespace
{
void refuse (HttpResponse& r, int code, const juce::String& message)
{
    // Starts from a blank response, so headers or a body set earlier do not leak into the refusal.
    r = {};
    r.setJson (code, makeErrorResponse (code, message));
}

juce::String hostWithoutPort (const juce::String& host)
{
    auto h = host.trim().toLowerCase();
    // An IPv6 literal has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]", while "localhost:8080" gives "localhost".
    if (h.startsWith ("["))
        return h.upToFirstOccurrenceOf ("]", true, false);
    return h.upToFirstOccurrenceOf (":", false, false);
}
} // namespace

juce::String AccessPolicy::ownOrigin (const HttpRequest& request)
{
    return "http://" + request.header ("host").trim().toLowerCase();
}

bool AccessPolicy::admit (const HttpRequest& request, HttpResponse& refusal, bool needsToken) const
{
    // A page on another site can make a browser send requests here (DNS rebinding, CSRF):
    // only names of this machine and only its own origin get through.
    // The player's own pages mark every fetch they ask of it; none of them is for this API.
    if (request.header (juce::String (PageFetchPolicy::pageFetchHeader).toLowerCase()).isNotEmpty())
        return refuse (refusal, 403, "Page fetches may not reach the player's API"), false;
    auto host = request.header ("host");
    if (host.isEmpty())
        return refuse (refusal, 400, "Missing Host header"), false;
    if (! localNames.contains (hostWithoutPort (host)))
        return refuse (refusal, 403, "Host not allowed"), false;
    // A request without Origin passes, as clients other than browsers send none. The comparison
    // builds on Host, so it means something only after Host was matched against localNames above.
    auto origin = request.header ("origin");
    if (origin.isNotEmpty() && origin.toLowerCase() != ownOrigin (request))
        return refuse (refusal, 403, "Origin not allowed"), false;

    // Loopback skips the LAN switch and the token, but not the header checks above, since a
    // browser on this machine also connects from loopback.
    if (request.peerIsLoopback)
        return true;
    if (! lanMode)
        return refuse (refusal, 403, "Remote access is limited to this machine"), false;
    if (! needsToken)
        return true;
    // With no token configured a LAN peer is turned away here, before anything is compared with an
    // empty string.
    if (token.isEmpty())
        return refuse (refusal, 403, "Remote access is limited to this machine"), false;
    juce::String presented;
    auto auth = request.header ("authorization").trim();
    if (auth.startsWithIgnoreCase ("bearer "))
        presented = auth.substring (7).trim();
    else if (request.isWebSocketUpgrade || (request.method == "GET" && request.path.startsWith ("/api/v1/download/")))
        presented = request.queryParam ("token"); // browsers cannot set headers on a WebSocket or a scanned link
    if (presented.isEmpty() || ! constantTimeEquals (presented, token))
    {
        refuse (refusal, 401, "Access token required");
        refusal.setHeader ("WWW-Authenticate", "Bearer");
        return false;
    }
    return true;
}

juce::StringArray localHostNames()
{
    juce::StringArray names { "localhost", "127.0.0.1", "[::1]" };
    // The zeroed buffer and the size less one keep the name terminated even if it fills the space.
    char name[256] = {};
    if (::gethostname (name, sizeof (name) - 1) == 0 && name[0] != 0)
    {
        names.add (juce::String (name).toLowerCase());
        names.add (juce::String (name).toLowerCase() + ".local");
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs (&list) == 0)
    {
        for (auto* a = list; a != nullptr; a = a->ifa_next)
            if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
            {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop (AF_INET, &((sockaddr_in*) a->ifa_addr)->sin_addr, text, sizeof (text));
                names.addIfNotAlreadyThere (text);
            }
        ::freeifaddrs (list);
    }
    return names;
}

juce::String getLocalIpAddress()
{
    // Stays the answer when the interfaces cannot be read or only loopback ones have an IPv4
    // address.
    juce::String found = "127.0.0.1";
    ifaddrs* list = nullptr;
    if (::getifaddrs (&list) != 0)
        return found;
    for (auto* a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
        {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop (AF_INET, &((sockaddr_in*) a->ifa_addr)->sin_addr, text, sizeof (text));
            if (! juce::String (text).startsWith ("127."))
            {
                found = text;
                // Leaves only the loop, so the list is still freed below.
                break;
            }
        }
    ::freeifaddrs (list);
    return found;
}

juce::String makeAccessToken()
{
    juce::MemoryBlock bytes (32, true);
    juce::File ("/dev/urandom").createInputStream()->read (bytes.getData(), 32);
    // Group size 0 puts no spaces between the bytes: 32 bytes give 64 hex digits.
    return juce::String::toHexString (bytes.getData(), 32, 0);
}

bool constantTimeEquals (const juce::String& a, const juce::String& b)
{
    auto x = a.toStdString(), y = b.toStdString();
    // Differences are gathered instead of returning at the first one, so the time taken does not
    // tell how many leading characters matched. Unequal lengths already make diff non-zero.
    unsigned diff = (unsigned) (x.size() ^ y.size());
    for (size_t i = 0; i < x.size(); ++i)
        diff |= (unsigned) (unsigned char) x[i] ^ (unsigned) (unsigned char) (i < y.size() ? y[i] : 0);
    return diff == 0;
}

juce::File resolveWebRemoteFile (const juce::File& root, const juce::String& requestPath)
{
    // Decoding comes before the split, so "%2e%2e" is seen as ".." below.
    auto decoded = percentDecode (requestPath, false);
    if (decoded.containsChar (0) || decoded.containsChar ('\\'))
        return {};
    juce::String relative;
    for (auto& segment : juce::StringArray::fromTokens (decoded, "/", ""))
    {
        // Empty and "." segments vanish: "/css//./app.css" becomes "css/app.css".
        if (segment.isEmpty() || segment == ".")
            continue;
        if (segment == "..")
            return {};
        relative += (relative.isEmpty() ? "" : "/") + segment;
    }
    if (relative.isEmpty())
        relative = "index.html";
    auto file = root.getChildFile (relative);
    auto real = juce::File (file.getLinkedTarget());
    if (! file.existsAsFile() || ! (file.isAChildOf (root) && real.isAChildOf (juce::File (root.getLinkedTarget()))))
        return {};
    return file;
}

juce::Array<juce::File> webRemoteCandidates (const juce::File& exeDir)
{
    // A folder dropped beside the program wins over the one installed with the assets.
    juce::Array<juce::File> candidates { exeDir.getChildFile ("web-remote") };
    if (auto assets = AssetsManager::findAssetsRoot (exeDir); assets != juce::File())
        candidates.add (assets.getChildFile ("webview/remoter"));
    candidates.add (exeDir.getChildFile ("webview/remoter"));
    // Two entries per folder, climbing until the filesystem root or the bound. The list starts
    // with two or three entries, so at most nine folders are visited.
    for (auto dir = exeDir; candidates.size() < 20; dir = dir.getParentDirectory())
    {
        candidates.add (dir.getChildFile ("assets/web-remote"));
        candidates.add (dir.getChildFile ("assets/webview/remoter"));
        if (dir.isRoot())
            break;
    }
    return candidates;
}

juce::File findWebRemoteRoot (const juce::File& executableFolder)
{
    // The order of the candidates is their priority; a folder without index.html does not hide a
    // later one.
    for (auto& c : webRemoteCandidates (executableFolder))
        if (c.getChildFile ("index.html").existsAsFile())
            return c;
    return {};
}

juce::File findWebRemoteRoot()
{
    return findWebRemoteRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
}
} // namespace remote
