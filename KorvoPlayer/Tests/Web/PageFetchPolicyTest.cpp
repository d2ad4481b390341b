// What a page's fetch natives may reach: the wallpaper, home, radio and tool pages' natives as
// those components register them, tried against the player's own API, another loopback
// service, private and link-local addresses, names that resolve to loopback and a redirect to
// loopback; only the service bases the user configured (here through the environment, as a run
// against local fakes names them) are reached.

#include "WebTestSupport.h"
#include "Support/BinaryDataFolder.h"
#include "Audio/StreamServer.h"
#include "Remote/HttpServer.h"
#include "Support/TestUtil.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/WebViewRadioComponent.h"
#include "UI/WebWallpaperComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/HttpClient.h"
#include "Web/PageFetchPolicy.h"
#include "Web/ToolWindow.h"

#include <netdb.h>
#include <unistd.h>

namespace
{
using korvotest::StreamRoute;
using korvotest::StreamServer;
namespace P = PageFetchPolicy;

StreamRoute textRoute (const std::string& text)
{
    StreamRoute r;
    r.body = juce::MemoryBlock (text.data(), text.size());
    r.statusLine = "HTTP/1.1 200 OK";
    r.contentType = "text/plain";
    r.sendContentLength = true;
    return r;
}

StreamRoute redirectRoute (const juce::String& to)
{
    StreamRoute r;
    r.statusLine = "HTTP/1.1 302 Found";
    r.contentType = "text/plain";
    r.redirectTo = to;
    return r;
}

// This machine's name when it resolves to loopback without any network (an /etc/hosts line).
juce::String loopbackHostName()
{
    char name[256] = {};
    if (::gethostname (name, sizeof (name) - 1) != 0 || name[0] == 0)
        return {};
    juce::StringArray bases;
    bases.add ("http://" + juce::String (name) + "/");
    const auto found = P::resolveBases (bases);
    for (const auto& e : found)
        if (! NetUtil::isLoopbackAddress (e.address))
            return {};
    return found.empty() ? juce::String() : juce::String (name);
}
} // namespace

TEST (PageFetchPolicy, AddressTable)
{
    P::setOwnApiPort (8080);
    const std::vector<P::Endpoint> configured { { "127.0.0.1", 4533 }, { "192.168.1.20", 80 }, { "::1", 7000 }, { "127.0.0.1", 8080 }, { "192.168.1.20", 8080 } };
    const struct
    {
        const char* address;
        int port;
        bool admitted;
    } rows[] = {
        { "93.184.216.34", 443, true },           // public v4
        { "2606:2800:220:1:248:1893:25c8:1946", 443, true },
        { "::ffff:93.184.216.34", 80, true },     // public v4 carried in v6
        { "127.0.0.1", 80, false },
        { "127.9.9.9", 4533, false },             // loopback, not the configured address
        { "::1", 80, false },
        { "::ffff:127.0.0.1", 80, false },        // loopback carried in v6
        { "0.0.0.0", 80, false },
        { "::", 80, false },
        { "10.0.0.1", 80, false },
        { "172.16.5.4", 80, false },
        { "192.168.1.21", 80, false },
        { "100.64.0.1", 80, false },              // shared address space
        { "169.254.169.254", 80, false },         // link-local (cloud metadata)
        { "fe80::1", 80, false },
        { "fc00::1", 80, false },                 // unique local
        { "224.0.0.251", 5353, false },           // multicast
        { "ff02::1", 80, false },
        { "255.255.255.255", 80, false },
        { "127.0.0.1", 4533, true },              // a configured base
        { "::ffff:127.0.0.1", 4533, true },       // the same, dialled as v6
        { "127.0.0.1", 4534, false },             // its address on another port
        { "192.168.1.20", 80, true },
        { "::1", 7000, true },
        { "127.0.0.1", 8080, false },             // the player's API, even when configured
        { "192.168.1.20", 8080, false },          // the API's port on a LAN address of this machine
    };
    for (const auto& r : rows)
        EXPECT_EQ (P::admits (r.address, r.port, configured), r.admitted) << r.address << " port " << r.port;
    P::setOwnApiPort (0);
}

TEST (PageFetchPolicy, EveryPageNativeRefusesLocalTargetsAndReachesConfiguredServices)
{
    korvotest::TempDir dir;
    AppPaths::setDataFolderOverride (dir.file ("data"));

    // The player's own API, another loopback service, and a configured service that also
    // redirects to the other one.
    remote::HttpServer api;
    api.port = 0;
    ASSERT_TRUE (api.start (0));
    StreamServer other, service;
    ASSERT_TRUE (other.start());
    ASSERT_TRUE (service.start());
    other.setRoute ("/secret", textRoute ("another service's secret"));
    service.setRoute ("/ok", textRoute ("from the configured service"));
    service.setRoute ("/bounce", redirectRoute (other.url ("/secret")));
    korvotest::ScopedEnv configured ("KORVO_MUSICBRAINZ_BASE_URL", service.url (""));
    // Configured or not, the player's own API stays out of reach.
    korvotest::ScopedEnv configuredApi ("KORVO_DISCOGS_BASE_URL", "http://127.0.0.1:" + juce::String (api.getActualPort()));

    const auto apiUrl = [&] (const juce::String& host) { return "http://" + host + ":" + juce::String (api.getActualPort()) + "/api/v1/sync/info"; };
    const auto bearer = [] (const juce::String& token)
    {
        auto* headers = new juce::DynamicObject();
        headers->setProperty ("Authorization", "Bearer " + token);
        auto* o = new juce::DynamicObject();
        o->setProperty ("headers", juce::var (headers));
        return juce::var (o);
    };
    struct Target
    {
        juce::String what, url;
        juce::var options;
    };
    std::vector<Target> refused {
        { "own API", apiUrl ("127.0.0.1"), {} },
        { "own API with a token", apiUrl ("127.0.0.1"), bearer ("0123456789abcdef0123456789abcdef") },
        { "own API by name", apiUrl ("localhost"), {} },
        { "own API as v4 in v6", apiUrl ("[::ffff:127.0.0.1]"), {} },
        { "another loopback service", other.url ("/secret"), {} },
        { "localhost", "http://localhost:" + juce::String (other.getPort()) + "/secret", {} },
        { "0.0.0.0", "http://0.0.0.0:" + juce::String (other.getPort()) + "/secret", {} },
        { "private", "http://10.255.255.1:9/", {} },
        { "link-local", "http://169.254.169.254/latest/meta-data/", {} },
        { "v6 loopback", "http://[::1]:" + juce::String (other.getPort()) + "/secret", {} },
        { "redirect to loopback", service.url ("/bounce"), {} },
        { "POST to the API", apiUrl ("127.0.0.1"), juce::JSON::parse (R"({"method":"POST","body":"{}"})") },
    };
    if (const auto name = loopbackHostName(); name.isNotEmpty())
        refused.push_back ({ "this machine's name", "http://" + name + ":" + juce::String (other.getPort()) + "/secret", {} });
    else
        ADD_FAILURE() << "this machine's name does not resolve to loopback here";

    // Each page's native, as the page's component registers it.
    WebWallpaperComponent wallpaper;
    wallpaper.setVisible (true);
    WebViewHomeComponent home;
    home.setVisible (true);
    WebViewRadioComponent radio;
    radio.setVisible (true);
    ASSERT_TRUE (dir.file ("data/tools/probe").createDirectory());
    auto toolWindow = std::make_unique<ToolWindow> ("probe", dir.file ("data/tools/probe"), ToolHost {});
    auto* toolView = new ToolWindow::ToolWebView (*toolWindow, "probe", false);
    toolWindow->webView = toolView;
    toolWindow->setContentOwned (toolView, false);
    toolWindow->setVisible (true);
    toolWindow->backendPort = service.getPort(); // a tool's own backend is the one loopback port it may reach

    struct Page
    {
        const char* what;
        WebViewPageSetup::Options options;
        const char* native;
    };
    const std::vector<Page> pages {
        { "wallpaper", wallpaper.makeOptions(), "pageFetchUrl" },
        { "home", home.makeOptions(), "pageFetchUrl" },
        { "radio", radio.makeOptions(), "pageFetchUrl" },
        { "tool", toolView->getOptions(), "toolFetchUrl" },
        { "tool (page fetch)", toolView->getOptions(), "pageFetchUrl" },
    };

    for (const auto& page : pages)
    {
        for (const auto& t : refused)
        {
            const auto seen = other.requestCount ("/secret");
            const auto reply = korvotest::callNative (page.options, page.native, { t.url, t.options }, 60000);
            ASSERT_TRUE (reply.answered) << page.what << " " << t.what;
            EXPECT_FALSE ((bool) reply.value["ok"]) << page.what << " " << t.what;
            EXPECT_TRUE (reply.value["error"].toString().startsWith (WebViewPageSetup::peerRefusedError))
                << page.what << " " << t.what << ": " << korvotest::json (reply.value);
            EXPECT_EQ (reply.value["body"].toString(), "") << page.what << " " << t.what;
            EXPECT_EQ (other.requestCount ("/secret"), seen) << page.what << " " << t.what;
        }

        const auto reached = korvotest::callNative (page.options, page.native, { service.url ("/ok") }, 60000);
        ASSERT_TRUE (reached.answered) << page.what;
        EXPECT_TRUE ((bool) reached.value["ok"]) << page.what << ": " << korvotest::json (reached.value);
        EXPECT_EQ (reached.value["body"].toString(), "from the configured service") << page.what;
    }

    // The marker every page fetch carries went to the configured service too.
    bool marked = false;
    for (const auto& r : service.requests())
        marked = marked || r.headers[juce::String (P::pageFetchHeader).toLowerCase()] == "1";
    EXPECT_TRUE (marked);

    toolWindow.reset();
    api.stop();
    korvotest::restoreBinaryDataFolder();
}

// The API itself turns away a request that carries the page marker, from loopback too.
TEST (PageFetchPolicy, TheApiRefusesMarkedRequests)
{
    remote::HttpServer api;
    api.port = 0;
    ASSERT_TRUE (api.start (0));
    const auto url = "http://127.0.0.1:" + juce::String (api.getActualPort()) + "/api/v1/sync/info";
    HttpClient::Options o;
    o.headers = juce::String (P::pageFetchHeader) + ": 1";
    const auto marked = HttpClient::get (url, o);
    EXPECT_EQ (marked.statusCode, 403) << marked.body;
    EXPECT_TRUE (marked.body.contains ("Page fetches may not reach the player's API")) << marked.body;
    api.stop();
}
