/*
 * Sends requests to the remote's HTTP server from a peer network namespace, with curl and with a
 * raw WebSocket handshake, and compares each reply with a table. The first test also searches the
 * captured log for the token once the server has stopped. The second builds folder trees and asks
 * findWebRemoteRoot about them, with no server. The third serves a small folder of its own and
 * checks the content types. Where a server runs, its port is known only after start (0), so the
 * start has to succeed before a request is made.
 */
#include "RemoteRig.h"
#include "Support/LanNamespaces.h"
#include "Support/ScopedLogger.h"
#include "Utils/AppPaths.h"

#include <gtest/gtest.h>

// The web remote as a phone on the LAN reaches it: the page and its files come without the
// token (they hold no data), every API answer needs it, and the token never shows in a log.
using namespace remotetest;
using korvotest::LanNamespaces;

namespace
{
// Keeps the messages logged while it exists, so that a test can search them together at the end.
// The lock lets other threads log while all() reads.
struct LogCapture : juce::Logger
{
    void logMessage (const juce::String& m) override
    {
        const std::lock_guard<std::mutex> g (lock);
        lines.add (m);
    }
    juce::String all()
    {
        const std::lock_guard<std::mutex> g (lock);
        return lines.joinIntoString ("\n");
    }
    std::mutex lock;
    juce::StringArray lines;
    // Declared last, so that the lock and the lines exist before this object is handed over as a
    // logger and are destroyed after that has ended.
    korvotest::ScopedLogger installed { *this };
};

// Status, content type and body of one curl call made from the peer's namespace.
struct CurlReply
{
    // Stays 0 when curl printed no number, which matches no expected status.
    int status = 0;
    juce::String type, body;
};

// The body goes to a file and only the -w line comes back as output, so the two cannot mix. From
// "200 text/html; charset=utf-8" the part before the first blank gives 200 and the part up to the
// semicolon gives "text/html".
CurlReply curlFromPeer (const LanNamespaces& lan, const juce::String& method, const juce::String& url, const juce::String& bearer)
{
    korvotest::TempDir dir;
    const auto bodyFile = dir.file ("body");
    // With -m 20 a server that does not answer fails the case after 20 seconds instead of holding
    // up the run.
    auto command = "curl -s -m 20 -X " + method + " -o " + bodyFile.getFullPathName().quoted ('\'') + " -w '%{http_code} %{content_type}' ";
    // No token means no header at all, which is a different request from one with a wrong token.
    if (bearer.isNotEmpty())
        command << "-H 'Authorization: Bearer " << bearer << "' ";
    // The quotes keep the "?" of a query from the shell.
    command << url.quoted ('\'');
    const auto out = onWorker ([&] { return lan.inPeer (command); });
    CurlReply r;
    r.status = out.upToFirstOccurrenceOf (" ", false, false).getIntValue();
    r.type = out.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (";", false, false).trim();
    r.body = bodyFile.loadFileAsString();
    return r;
}

// The status of a WebSocket upgrade made from the peer's namespace (101 when accepted).
int upgradeFromPeer (const LanNamespaces& lan, int port, const std::string& target)
{
    // What a version 13 handshake needs; the empty line at the end closes the request.
    const auto head = "GET " + target + " HTTP/1.1\r\nHost: 192.0.2.1:" + std::to_string (port)
                    + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n";
    const auto reply = onWorker ([&]
    {
        std::string got;
        if (! lan.enterPeer()) // this worker thread only; it ends with the call
            return got;
        juce::StreamingSocket s;
        // A short write counts as a failure: the server would wait for the rest of the headers.
        if (! s.connect ("192.0.2.1", port, 5000) || s.write (head.data(), (int) head.size()) != (int) head.size())
            return got;
        char buf[1024];
        // Stops at the empty line that ends the headers. An accepted socket stays open, so reading
        // until the connection closes would only run into the timeout.
        while (got.find ("\r\n\r\n") == std::string::npos && s.waitUntilReady (true, 5000) > 0)
        {
            // false: takes what has arrived instead of blocking until the buffer is full.
            const int n = s.read (buf, sizeof (buf), false);
            if (n <= 0)
                break;
            got.append (buf, (size_t) n);
        }
        return got;
    });
    // "HTTP/1.1 " has nine characters, so "HTTP/1.1 101 ..." is read from "101". Anything that
    // does not begin that way, an empty reply included, gives -1.
    return reply.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (reply.c_str() + 9) : -1;
}
} // namespace

TEST (WebRemote, APhoneGetsThePageWithoutTheTokenAndNoDataWithoutIt)
{
    LanNamespaces lan;
    // Namespaces and curl depend on the machine, so their absence skips the test and does not fail
    // it.
    if (! lan.ready())
        GTEST_SKIP() << lan.skipReason;
    if (korvotest::runShell ("command -v curl").isEmpty())
        GTEST_SKIP() << "curl is not installed";
    // Made before the rig, so that it hears the server start and is destroyed after it.
    LogCapture log;
    RemoteRig rig (false);
    rig.server.lanAccess = true;
    // The folder the build ships (the test runs beside the program's assets).
    const auto root = remote::findWebRemoteRoot();
    ASSERT_TRUE (root.getChildFile ("index.html").existsAsFile()) << "no web remote beside " << juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // Port 0 lets the system choose a free one; rig.port() gives it afterwards.
    ASSERT_TRUE (rig.server.start (0));
    const auto token = remote::HttpServer::lanToken();
    // An empty token would spoil the searches below, since contains() is true for an empty string.
    ASSERT_GE (token.length(), 32);
    // As long as the real token, so that its length alone does not give it away as wrong.
    const auto wrong = juce::String::repeatedString ("0", token.length());
    const auto base = "http://192.0.2.1:" + juce::String (rig.port());

    // An empty bodyHas asks nothing of the body, because every string contains the empty one.
    struct Case { const char* what; const char* method; juce::String path, bearer; int status; const char* type; const char* bodyHas; };
    // In this table, what gets 200 without the token is a GET for a file that exists. What is no
    // such file, like /settings.js or a POST to "/", expects the same JSON 401 as the API.
    const std::vector<Case> cases {
        { "the start page", "GET", "/", {}, 200, "text/html", "<script type=\"module\" src=\"js/main.js\">" },
        { "its script", "GET", "/js/main.js", {}, 200, "text/javascript", "import { adoptToken" },
        { "its style", "GET", "/remote.css", {}, 200, "text/css", "--accent" },
        { "the page with a token in the query, which means nothing to a file", "GET", "/?token=" + wrong, {}, 200, "text/html", "KorvoPlayer" },
        { "now playing without the token", "GET", "/api/v1/player/nowplaying", {}, 401, "application/json", "Access token required" },
        { "now playing with a wrong token", "GET", "/api/v1/player/nowplaying", wrong, 401, "application/json", "Access token required" },
        { "now playing with the token", "GET", "/api/v1/player/nowplaying", token, 200, "application/json", "\"status\":\"ok\"" },
        { "the library without the token", "GET", "/api/v1/library/tracks", {}, 401, "application/json", "" },
        { "the API root without the token", "GET", "/api", {}, 401, "application/json", "" },
        { "a file that is not there: the routes, which want the token", "GET", "/settings.js", {}, 401, "application/json", "" },
        { "a command without the token", "POST", "/api/v1/player/next", {}, 401, "application/json", "" },
        { "a POST to the page's own path", "POST", "/", {}, 401, "application/json", "" },
        { "a climb out of the folder", "GET", "/%2e%2e/%2e%2e/index.html", {}, 401, "application/json", "" },
    };
    for (auto& c : cases)
    {
        auto r = curlFromPeer (lan, c.method, base + c.path, c.bearer);
        EXPECT_EQ (r.status, c.status) << c.what << ": " << r.body.substring (0, 200);
        EXPECT_EQ (r.type, juce::String (c.type)) << c.what;
        EXPECT_TRUE (r.body.contains (c.bodyHas)) << c.what << ": " << r.body.substring (0, 200);
        EXPECT_FALSE (r.body.contains (token)) << c.what;
    }

    // The socket takes the token in its query (a browser cannot give it a header).
    EXPECT_EQ (upgradeFromPeer (lan, rig.port(), "/api/v1/player/nowplaying/ws?token=" + token.toStdString()), 101);
    EXPECT_EQ (upgradeFromPeer (lan, rig.port(), "/api/v1/player/nowplaying/ws?token=" + wrong.toStdString()), 401);
    EXPECT_EQ (upgradeFromPeer (lan, rig.port(), "/api/v1/player/nowplaying/ws"), 401);

    // Stopped before the log is read, so that lines written while the server ends are searched
    // too.
    rig.server.stop();
    // Finding this line proves that the capture works; with an empty log the check for the token
    // would pass without meaning anything.
    EXPECT_TRUE (log.all().contains ("[HTTP] Web remote served from: " + root.getFullPathName())) << log.all();
    EXPECT_FALSE (log.all().contains (token)) << "the token reached the log";
}

// Each case passes the folder a program would sit in and expects a folder of its own tree, or an
// empty File, whose path is the empty string.
TEST (WebRemote, TheFolderIsFoundBesideTheProgramInTheBuildOrInstalled)
{
    korvotest::TempDir dir;
    auto page = [] (const juce::File& folder)
    {
        folder.createDirectory();
        folder.getChildFile ("index.html").replaceWithText ("<html></html>");
    };
    auto assets = [] (const juce::File& folder)
    {
        folder.createDirectory();
        juce::Image icon (juce::Image::ARGB, 4, 4, true);
        juce::FileOutputStream out (folder.getChildFile ("icon_256.png"));
        juce::PNGImageFormat().writeImageToStream (icon, out);
    };
    struct Case { const char* what; std::function<void (const juce::File& tree)> make; const char* exeDir; const char* found; };
    const std::vector<Case> cases {
        { "installed: <prefix>/share/korvoplayer/assets",
          [&] (const juce::File& t) { assets (t.getChildFile ("usr/share/korvoplayer/assets")); page (t.getChildFile ("usr/share/korvoplayer/assets/webview/remoter")); },
          "usr/bin", "usr/share/korvoplayer/assets/webview/remoter" },
        { "a build: the assets beside the program",
          [&] (const juce::File& t) { assets (t.getChildFile ("build/bin/assets")); page (t.getChildFile ("build/bin/assets/webview/remoter")); },
          "build/bin", "build/bin/assets/webview/remoter" },
        { "a folder dropped beside the program wins",
          [&] (const juce::File& t) { assets (t.getChildFile ("usr/share/korvoplayer/assets")); page (t.getChildFile ("usr/share/korvoplayer/assets/webview/remoter"));
                                      // Both folders hold a page here, so the result shows which
                                      // one is preferred.
                                      page (t.getChildFile ("usr/bin/web-remote")); },
          "usr/bin", "usr/bin/web-remote" },
        { "a folder without its start page is none",
          [&] (const juce::File& t) { assets (t.getChildFile ("usr/share/korvoplayer/assets")); t.getChildFile ("usr/share/korvoplayer/assets/webview/remoter").createDirectory(); },
          "usr/bin", nullptr },
        { "nothing at all", [] (const juce::File&) {}, "usr/bin", nullptr },
    };
    int n = 0;
    for (auto& c : cases)
    {
        // A new tree for each case (tree1, tree2, ...), so that none finds folders left by an
        // earlier one.
        const auto tree = dir.file ("tree" + juce::String (++n));
        tree.getChildFile (c.exeDir).createDirectory();
        c.make (tree);
        const auto found = remote::findWebRemoteRoot (tree.getChildFile (c.exeDir));
        EXPECT_EQ (found.getFullPathName(), c.found != nullptr ? tree.getChildFile (c.found).getFullPathName() : juce::String()) << c.what;
    }
}

TEST (WebRemote, TextFilesNameTheirCharacterSet)
{
    korvotest::TempDir dir;
    const auto root = dir.file ("remote");
    root.createDirectory();
    // CharPointer_UTF8 says how the bytes are to be read; String takes a plain char pointer as
    // ASCII.
    const juce::String text = juce::CharPointer_UTF8 ("Ж \xc3\xa9t\xc3\xa9 \xe2\x99\xaa");
    root.getChildFile ("index.html").replaceWithText ("<html><body>" + text + "</body></html>");
    root.getChildFile ("main.js").replaceWithText ("const t = '" + text + "';");
    root.getChildFile ("remote.css").replaceWithText ("body::after { content: '" + text + "'; }");
    root.getChildFile ("strings.json").replaceWithText ("{\"t\":\"" + text + "\"}");
    {
        // The block closes the stream, so the image is completely on disk before the server is
        // asked for it.
        juce::FileOutputStream out (root.getChildFile ("icon.png"));
        juce::PNGImageFormat().writeImageToStream (juce::Image (juce::Image::ARGB, 2, 2, true), out);
    }
    RemoteRig rig (false);
    rig.server.webRemoteRoot = root;
    ASSERT_TRUE (rig.server.start (0));

    struct Case { const char* path; const char* type; bool hasText; };
    const std::vector<Case> cases {
        { "/", "text/html; charset=utf-8", true },
        { "/main.js", "text/javascript; charset=utf-8", true },
        { "/remote.css", "text/css; charset=utf-8", true },
        { "/strings.json", "application/json; charset=utf-8", true },
        { "/icon.png", "image/png", false },
    };
    for (auto& c : cases)
    {
        const auto r = get (rig.port(), c.path);
        EXPECT_EQ (r.status, 200) << c.path;
        // Compares the whole value with its charset, which the first test cuts off. A missing
        // header becomes an empty string and fails the comparison, where at() alone would throw.
        EXPECT_EQ (r.headers.count ("content-type") ? r.headers.at ("content-type") : std::string(), std::string (c.type)) << c.path;
        if (c.hasText)
            EXPECT_TRUE (juce::String::fromUTF8 (r.body.data(), (int) r.body.size()).contains (text)) << c.path;
    }
    rig.server.stop();
}
