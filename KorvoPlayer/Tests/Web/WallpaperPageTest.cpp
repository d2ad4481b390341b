/*
 * Checks the script texts sent to a wallpaper page and the component that serves and hosts such a
 * page. The protocol tests compare complete strings and results and need no component. The
 * component tests call its resource, native and network handlers directly, several of them on a
 * small asset tree written to a temporary folder; only the last one opens a window, where a real
 * page fetches the same files and reports back through a native. Callbacks and reloads arrive
 * through the message loop, so the tests run it until a condition holds before they compare
 * counts.
 */
#include "Support/TestUtil.h"
#include "UI/WebWallpaperComponent.h"
#include "Web/WallpaperProtocol.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <signal.h>

using korvo::WebBrowserComponent;
namespace wp = WallpaperProtocol;

namespace
{
juce::Array<juce::var> args (std::initializer_list<juce::var> values)
{
    juce::Array<juce::var> a;
    for (const auto& v : values)
        a.add (v);
    return a;
}

juce::String bodyOf (const std::optional<WebBrowserComponent::Resource>& r)
{
    if (! r.has_value())
        return "<none>";
    if (r->file != juce::File())
        return r->file.loadFileAsString();
    return juce::String::fromUTF8 (reinterpret_cast<const char*> (r->data.data()), (int) r->data.size());
}

// An asset tree with a page, the shared lyrics overlay and a secret beside them.
struct PageTree
{
    // These three members depend on their order: assets is built from dir and page from assets, so
    // dir has to be initialised first.
    korvotest::TempDir dir;
    juce::File assets = dir.file ("assets");
    juce::File page = assets.getChildFile ("wallpaper/webpages/test_page");

    PageTree()
    {
        // create() also makes the missing parent folders, which replaceWithText needs. Files
        // written further down without it go into folders that exist by then.
        page.getChildFile ("index.html").create();
        page.getChildFile ("index.html").replaceWithText ("index");
        page.getChildFile ("js/app.js").create();
        page.getChildFile ("js/app.js").replaceWithText ("app");
        // An ordinary page file whose name merely begins like a cover address. It shows that the
        // cover names are matched as a whole and not by their prefix.
        page.getChildFile ("wallpaper_cover10").replaceWithText ("ordinary cover10");
        assets.getChildFile ("wallpaper/webpages/shared-lyrics/sweep.js").create();
        assets.getChildFile ("wallpaper/webpages/shared-lyrics/sweep.js").replaceWithText ("sweep");
        dir.file ("secret.txt").replaceWithText ("secret");
        // Nine queue pictures are written but component() hands over only the first eight, so
        // q9.jpg is on disk and still must not be served.
        for (int i = 1; i <= 9; ++i)
            dir.file ("q" + juce::String (i) + ".jpg").replaceWithText ("queue " + juce::String (i));
        dir.file ("cover.jpg").replaceWithText ("cover");
        dir.file ("clip.mp4").replaceWithText ("media");
    }

    // Gives a component with page, covers and media set but no web view, so serveResource and
    // makeOptions can be called without a display. It refers to files in this tree, so the tree
    // has to outlive its use.
    std::unique_ptr<WebWallpaperComponent> component()
    {
        auto c = std::make_unique<WebWallpaperComponent>();
        c->assetRootOverride = assets;
        c->pageName = "test_page";
        c->setCoverFile (dir.file ("cover.jpg"));
        for (int i = 1; i <= 8; ++i)
            c->setQueueCoverFile (i, dir.file ("q" + juce::String (i) + ".jpg"));
        c->setMediaFile (dir.file ("clip.mp4"));
        return c;
    }
};
} // namespace

TEST (WallpaperProtocol, ScriptsTestForTheGlobalFirst)
{
    // Positions carry three decimals, so 12.34567 becomes 12.346. The test for the global in front
    // makes the script do nothing on a page that never defined the function.
    EXPECT_EQ (wp::positionScript (12.34567), "window.__jucePushPosition&&__jucePushPosition(12.346)");
    EXPECT_EQ (wp::safeAreaScript (24), "window.__jucePushSafeArea&&__jucePushSafeArea({top:24.0,bottom:0.0,left:0.0,right:0.0})");
    EXPECT_EQ (wp::jsStringEscape ("a\\b\"c\nd\re\tf"), "a\\\\b\\\"c\\nd\\re\\tf");
    // With no style properties the "props" key is left out altogether, since an empty value after
    // it would not be valid JSON.
    EXPECT_EQ (wp::lyricsConfigJson (1.25, ""), "{\"scale\":1.250}");
    // The font scale has an upper limit: 7.0 is sent as 2.000. The properties text goes in as
    // JSON, not as a quoted string.
    EXPECT_EQ (wp::lyricsConfigJson (7.0, "{\"sweep\":{\"glow\":1}}"), "{\"scale\":2.000,\"props\":{\"sweep\":{\"glow\":1}}}");

    // Three levels are given, the last not a number. It must be written as 0.0000, because "nan"
    // would not be a number in the script.
    const float levels[3] = { 0.5f, 1.0f, std::numeric_limits<float>::quiet_NaN() };
    const auto audio = wp::audioScript (levels, 3);
    EXPECT_TRUE (audio.startsWith ("window.__jucePushAudio&&__jucePushAudio([0.5000,1.0000,0.0000,0.0000"));
    // The list is padded to 128 entries whatever count is passed in. Splitting at the commas
    // counts them; the closing bracket merely stays attached to the last one.
    EXPECT_EQ (juce::StringArray::fromTokens (audio.fromFirstOccurrenceOf ("[", false, false), ",", "").size(), 128);
}

TEST (WallpaperProtocol, AudioLevelsAreWrittenAsPrintfWritesThemWithFourDecimals)
{
    // Halfway cases, values that round up a whole digit, tiny and huge ones, negatives and the
    // values no page can read (written as silence).
    const float inf = std::numeric_limits<float>::infinity();
    // The sign of zero counts too: printf writes both -0.0f and -0.00004f as -0.0000, and the
    // script must do the same.
    const std::vector<float> values { 0.0f, -0.0f, 0.00005f, 0.00015f, 0.99995f, 0.123449f, 0.12345f, 1.0e-9f, 9.99999f,
                                      12345.678f, 3.0e38f, -0.5f, -0.00004f, std::numeric_limits<float>::denorm_min(),
                                      inf, -inf, std::numeric_limits<float>::quiet_NaN() };
    // The filler is not zero on purpose: if a level past the given count were read, it would show
    // up as 0.2500 where silence is expected.
    std::vector<float> levels (128, 0.25f);
    std::copy (values.begin(), values.end(), levels.begin());

    std::string expected = "window.__jucePushAudio&&__jucePushAudio([";
    for (int i = 0; i < 128; ++i)
    {
        // Large enough for the longest value here: 3.0e38f has 39 digits before the point, so with
        // the point, four decimals and the terminator it takes 45 characters.
        char number[64];
        // Mirrors the two reasons for silence: an index past the 100 levels passed below, and a
        // value that is not finite.
        const float v = i < 100 && std::isfinite (levels[(size_t) i]) ? levels[(size_t) i] : 0.0f;
        std::snprintf (number, sizeof (number), "%.4f", (double) v);
        expected += (i > 0 ? "," : "") + std::string (number);
    }
    expected += "])";
    // Only the first hundred levels are given; the rest are sent as silence.
    EXPECT_EQ (wp::audioScript (levels.data(), 100).toStdString(), expected);

    // A null pointer is accepted even with a count of 128 and gives a full list of silence, so the
    // page still gets 128 numbers.
    const auto none = wp::audioScript (nullptr, 128);
    EXPECT_EQ (none, "window.__jucePushAudio&&__jucePushAudio([" + juce::String::repeatedString ("0.0000,", 127) + "0.0000])");
}

TEST (WallpaperProtocol, LyricsAreCutAndCannotCloseTheirLiteral)
{
    // The letter x needs no escaping, so the script's length is exactly that of the empty call
    // plus the character limit. Escaped characters would make it longer and hide where the cut
    // falls.
    const auto longText = juce::String::repeatedString ("x", 250000);
    const auto script = wp::lyricsScript (longText);
    EXPECT_EQ (script.length(), juce::String ("window.__jucePushLyrics&&__jucePushLyrics('')").length() + wp::maxLyricsChars);

    // The quote in the lyrics is the character that could end the single-quoted literal early.
    // Escaped, the rest of the line stays text; the real line break becomes \n for the same
    // reason.
    const auto hostile = wp::lyricsScript ("[00:01.00]it's');alert(1);//\n");
    EXPECT_EQ (hostile, "window.__jucePushLyrics&&__jucePushLyrics('[00:01.00]it\\'s\\');alert(1);//\\n')");
    // The first character is the line separator U+2028, which older JavaScript engines treat as a
    // line break inside a string literal, so it is escaped. The accented letter after it is
    // harmless and passes through unchanged.
    EXPECT_EQ (wp::lyricsScript (juce::String::fromUTF8 ("a\xe2\x80\xa8\xc3\xa9")),
               juce::String::fromUTF8 ("window.__jucePushLyrics&&__jucePushLyrics('a\\u2028\xc3\xa9')"));
}

TEST (WallpaperProtocol, QueueIndexArgument)
{
    // Fractions are cut towards zero, so 2.9 gives 2 and -0.5 gives 0. A call with no argument and
    // a number too large for an int both give -1, while an empty value or text without a number
    // gives 0. Other negative numbers such as -2 are passed on, so the receiver has to cope with
    // them.
    struct Case { juce::Array<juce::var> a; int expected; };
    const std::vector<Case> cases {
        { {}, -1 },
        { args ({ 3 }), 3 },
        { args ({ "3" }), 3 },
        { args ({ 2.9 }), 2 },
        { args ({ 3.9 }), 3 },
        { args ({ -0.5 }), 0 },
        { args ({ -2 }), -2 },
        { args ({ juce::var() }), 0 },
        { args ({ "abc" }), 0 },
        { args ({ 1.0e12 }), -1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wp::queueIndexArgument (c.a), c.expected) << juce::JSON::toString (juce::var (c.a)).toStdString();
}

TEST (WallpaperProtocol, ViewportMismatch)
{
    // The arguments are page width and height, screen width and height, then an optional pixel
    // ratio. A difference of 2 is tolerated and 3 is reported. With fewer than four values, or a
    // page width of 0, there is nothing to compare and no message.
    EXPECT_FALSE (wp::viewportMismatch (args ({ 1920, 1080, 1920, 1082 })).has_value());
    EXPECT_FALSE (wp::viewportMismatch (args ({ 1920, 1080, 1922, 1080 })).has_value());
    EXPECT_FALSE (wp::viewportMismatch (args ({ 1280, 720, 1920 })).has_value());
    EXPECT_FALSE (wp::viewportMismatch (args ({ 0, 720, 1920, 1080 })).has_value());
    // Without a fifth argument the ratio is reported as 0.00, which marks it as not given.
    EXPECT_EQ (wp::viewportMismatch (args ({ 1920, 1080, 1923, 1080 })).value_or (""),
               "viewport mismatch: page 1920x1080 vs screen 1923x1080 dpr=0.00");
    EXPECT_EQ (wp::viewportMismatch (args ({ 1280, 720, 1920, 1080, 2 })).value_or (""),
               "viewport mismatch: page 1280x720 vs screen 1920x1080 dpr=2.00");
}

TEST (WallpaperProtocol, VersionedUrlFollowsTheFile)
{
    korvotest::TempDir dir;
    // The upper-case extension is deliberate: the address carries it in lower case.
    const auto f = dir.file ("Clip.MP4");
    f.replaceWithText ("12345");
    // The version is the hash of the full path followed by the size in bytes, here 5 for "12345".
    // Adding one character changes the ending to _6, so the page sees a new address and does not
    // reuse what it loaded under the old one.
    const auto u = wp::versionedUrl ("korvo://app/", "wallpaper_media", f);
    EXPECT_EQ (u, "korvo://app/wallpaper_media.mp4?v=" + juce::String ((int) f.getFullPathName().hashCode()) + "_5");
    f.replaceWithText ("123456");
    EXPECT_NE (wp::versionedUrl ("korvo://app/", "wallpaper_media", f), u);
}

TEST (WebWallpaper, ResourceTable)
{
    PageTree tree;
    auto c = tree.component();
    struct Case { const char* path; const char* body; };
    const Case cases[] = {
        { "", "index" },
        { "/", "index" },
        { "/index.html", "index" },
        { "http://juce.resource/", "index" },
        { "/js/app.js?x=1", "app" },
        { "/wallpaper_cover?v=1_2", "cover" },
        { "/wallpaper_cover3?v=9_9", "queue 3" },
        { "/wallpaper_cover1", "queue 1" },
        { "/wallpaper_cover8", "queue 8" },
        { "/wallpaper_cover9", "<none>" },
        { "/wallpaper_cover0", "<none>" },
        { "/wallpaper_cover10", "ordinary cover10" },
        { "/wallpaper_media", "media" },
        { "/wallpaper_media.mp4?v=1_5", "media" },
        { "/shared-lyrics/sweep.js", "sweep" },
        { "/../../shared-lyrics/sweep.js", "sweep" },
        { "/shared-lyrics/missing.js", "<none>" },
        { "/shared-lyrics/../../../../secret.txt", "<none>" },
        { "/../../../secret.txt", "<none>" },
        { "/js/../../../../secret.txt", "<none>" },
        { "/js", "<none>" },
        { "/nothing.html", "<none>" },
    };
    for (const auto& k : cases)
        EXPECT_EQ (bodyOf (c->serveResource (k.path)), k.body) << k.path;
}

TEST (WebWallpaper, MediaAndCoversAreStreamedNotReadWhole)
{
    PageTree tree;
    auto c = tree.component();
    const auto media = c->serveResource ("/wallpaper_media.mp4");
    ASSERT_TRUE (media.has_value());
    // Empty data together with a set file is what makes the host stream it; a large video is then
    // never held in memory whole.
    EXPECT_TRUE (media->data.empty());
    EXPECT_EQ (media->file, tree.dir.file ("clip.mp4"));
    EXPECT_EQ (media->mimeType, "video/mp4");
    // Range answers come from the host for file resources.
    const auto range = WebBrowserComponent::resolveRange ("bytes=1-", 5);
    // For a file of 5 bytes, "bytes=1-" asks for bytes 1 to 4, a part of it, hence status 206 and
    // not 200.
    EXPECT_EQ (range.status, 206);

    // An empty file takes the media away again, and the address then gives no resource.
    c->setMediaFile ({});
    EXPECT_FALSE (c->serveResource ("/wallpaper_media").has_value());
}

TEST (WebWallpaper, LocalPageFolderWinsWhileItExists)
{
    PageTree tree;
    auto c = tree.component();
    // The user's folder holds only an index.html, so a request for js/app.js shows whether the two
    // pages are ever mixed. They are not: while the local folder exists, a file missing from it is
    // not looked for in the built-in page.
    const auto mine = tree.dir.file ("MyWall/dist");
    mine.getChildFile ("index.html").create();
    mine.getChildFile ("index.html").replaceWithText ("mine");
    c->localPageFolder = mine.getFullPathName();
    EXPECT_EQ (bodyOf (c->serveResource ("/")), "mine");
    EXPECT_EQ (bodyOf (c->serveResource ("/js/app.js")), "<none>");
    // Only the folder on disk goes; localPageFolder keeps its value. The next request must notice
    // this by itself and return to the built-in page, so the folder's existence cannot be decided
    // once when the path is set.
    mine.getParentDirectory().deleteRecursively();
    EXPECT_EQ (bodyOf (c->serveResource ("/")), "index");
}

TEST (WebWallpaper, NativesDeferToCallbacksAndDropAfterDestruction)
{
    PageTree tree;
    auto c = tree.component();
    int plays = 0, nexts = 0, prevs = 0;
    std::vector<int> indices;
    juce::StringArray schemas;
    c->onPlayPause = [&] { ++plays; };
    c->onNextTrack = [&] { ++nexts; };
    c->onPrevTrack = [&] { ++prevs; };
    c->onPlayQueueIndex = [&] (int i) { indices.push_back (i); };
    c->onWallpaperProperties = [&] (const juce::String& s) { schemas.add (s); };
    const auto options = c->makeOptions();

    EXPECT_TRUE (korvotest::callNative (options, "playPause", {}).answered);
    EXPECT_TRUE (korvotest::callNative (options, "nextTrack", {}).answered);
    EXPECT_TRUE (korvotest::callNative (options, "prevTrack", {}).answered);
    // The three calls cover no argument, a fraction and a negative fraction, and arrive as -1, 3
    // and 0.
    korvotest::callNative (options, "playQueueIndex", {});
    korvotest::callNative (options, "playQueueIndex", args ({ 3.9 }));
    korvotest::callNative (options, "playQueueIndex", args ({ -0.5 }));
    // Without an argument there is no schema to pass on, so this call must not reach the callback:
    // only the next one may add to schemas.
    korvotest::callNative (options, "wallpaperProperties", {});
    korvotest::callNative (options, "wallpaperProperties", args ({ "{\"id\":\"x\"}" }));
    EXPECT_FALSE (c->pageLoaded.load());
    korvotest::callNative (options, "pageReady", args ({ 1920, 1080, 1920, 1080 }));
    // Unlike the player callbacks, this flag is already set when the call returns, with no turn of
    // the message loop in between.
    EXPECT_TRUE (c->pageLoaded.load());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return schemas.size() == 1 && indices.size() == 3; }, 20000));
    EXPECT_EQ (plays, 1);
    EXPECT_EQ (nexts, 1);
    EXPECT_EQ (prevs, 1);
    EXPECT_EQ (indices, (std::vector<int> { -1, 3, 0 }));
    EXPECT_EQ (schemas[0], "{\"id\":\"x\"}");

    // A call whose work is still queued when the window goes does nothing.
    korvotest::callNative (options, "playPause", {});
    c.reset();
    bool drained = false;
    // Posted after the queued play, so once this marker has run the earlier work has had its turn
    // and plays can be compared.
    juce::MessageManager::callAsync ([&] { drained = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return drained; }, 20000));
    EXPECT_EQ (plays, 1);
}

TEST (WebWallpaper, RemotePageGetsNoNativesNoResourcesNoFetch)
{
    // The host may show the page's own origin, nothing more.
    for (const auto& [remote, origin] : std::vector<std::pair<juce::String, juce::String>> {
             { "http://127.0.0.1:8080/page.html", "http://127.0.0.1:8080" }, { "https://example.invalid/", "https://example.invalid" } })
    {
        // The address has to be set before makeOptions, which decides from it what the page is
        // given; hence a fresh component for each address.
        WebWallpaperComponent c;
        c.url = remote;
        const auto options = c.makeOptions();
        EXPECT_TRUE (options.getNativeFunctions().empty()) << remote;
        EXPECT_FALSE ((bool) options.getResourceProvider()) << remote;
        EXPECT_FALSE (options.getNativeIntegrationEnabled()) << remote;
        // The origin keeps scheme, host and port but drops the path, so /page.html is gone while
        // :8080 stays.
        EXPECT_EQ (options.getAllowedRemoteOrigin(), origin);
        EXPECT_TRUE (options.getOnlyOwnWindowCovers());
    }
    // An empty address, the app's own scheme and a file address all count as local and get the
    // full set of natives, each registered once.
    for (const juce::String local : { "", "korvo://app/", "file:///home/u/MyWall/index.html" })
    {
        WebWallpaperComponent c;
        c.url = local;
        const auto options = c.makeOptions();
        for (const char* name : { "pageReady", "playPause", "nextTrack", "prevTrack", "playQueueIndex",
                                  "wallpaperProperties", "pageNotify", "pageFetchUrl" })
            EXPECT_EQ (options.getNativeFunctions().count (name), 1u) << name << " " << local;
        EXPECT_TRUE ((bool) options.getResourceProvider());
        EXPECT_TRUE (options.getAllowedRemoteOrigin().isEmpty()) << local;
    }
}

TEST (WebWallpaper, ReloadRuleAfterNetworkErrors)
{
    auto c = std::make_unique<WebWallpaperComponent>();
    int reloads = 0;
    // The hook stands in for the real reload, so the rule can be counted without a web view.
    c->reloadHook = [&] { ++reloads; };

    // Four errors in a row: three reloads, each 800 ms after its error.
    for (int i = 0; i < 4; ++i)
    {
        const auto before = juce::Time::getMillisecondCounter();
        c->handleNetworkError ("refused");
        // Both flags change at once, before the delayed reload runs, and they change on the fourth
        // error too, which gets no reload.
        EXPECT_FALSE (c->pageLoaded.load());
        EXPECT_TRUE (c->loadFailed.load());
        if (i < 3)
        {
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return reloads == i + 1; }, 20000));
            // The 20 ms allow for timer rounding. The unsigned subtraction stays correct even if
            // the millisecond counter wraps between the two readings.
            EXPECT_GE (juce::Time::getMillisecondCounter() - before, (juce::uint32) WebWallpaperComponent::reloadDelayMs - 20);
        }
    }
    bool drained = false;
    // Waits longer than one reload delay, so a fourth reload would have been counted by now.
    juce::Timer::callAfterDelay (WebWallpaperComponent::reloadDelayMs + 200, [&] { drained = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return drained; }, 20000));
    EXPECT_EQ (reloads, 3);

    // A good load resets the count.
    c->handlePageFinished();
    EXPECT_TRUE (c->pageLoaded.load());
    EXPECT_FALSE (c->loadFailed.load());
    EXPECT_TRUE (c->mediaPushRequested.load());
    // The reset also matters for the check that follows: with the count back at 0 the next error
    // does schedule a reload, so it is the component's destruction that stops it and not the
    // used-up limit.
    EXPECT_EQ (c->reloadAttempts.load(), 0);

    // A reload scheduled for a component that goes does nothing.
    c->handleNetworkError ("refused");
    c.reset();
    drained = false;
    juce::Timer::callAfterDelay (WebWallpaperComponent::reloadDelayMs + 200, [&] { drained = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return drained; }, 20000));
    EXPECT_EQ (reloads, 3);
}

// The page in the real host: its resources, the streamed media with a range, the blocked
// context menu and a native reaching the player.
TEST (WebWallpaper, PageInTheRealHost)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PageTree tree;
    // The page gathers five fetches into one object and sends it as a single report through a
    // native. A rejected fetch becomes "error" instead of ending the script, so a refused address
    // cannot keep the report from arriving.
    tree.page.getChildFile ("index.html").replaceWithText (R"(<!doctype html><html><body style="background:#204080">
<script>
async function get(path, range) {
  try {
    const r = await fetch(path, range ? { headers: { Range: range } } : {});
    return r.status + ":" + (await r.text());
  } catch (e) { return "error"; }
}
window.addEventListener("load", async () => {
  const out = {
    media: await get("wallpaper_media.mp4?v=1_5", "bytes=1-"),
    cover3: await get("wallpaper_cover3?v=2_3"),
    cover9: await get("wallpaper_cover9"),
    shared: await get("../shared-lyrics/sweep.js"),
    secret: await get("js/../../../../secret.txt"),
  };
  window.korvo.call("wallpaperProperties", JSON.stringify(out));
});
</script></body></html>)");

    auto c = tree.component();
    juce::StringArray reports;
    c->onWallpaperProperties = [&] (const juce::String& s) { reports.add (s); };
    c->setSize (640, 360);
    juce::DocumentWindow window ("Wallpaper", juce::Colours::black, 0, true);
    window.setUsingNativeTitleBar (true);
    // The window only shows the component; the unique_ptr keeps owning it.
    window.setContentNonOwned (c.get(), true);
    window.setTopLeftPosition (20, 20);
    window.setVisible (true);
    c->setupWebView();
    c->setupWebView(); // once only

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return reports.size() == 1; }, 90000));
    juce::var out;
    ASSERT_TRUE (juce::JSON::parse (reports[0], out).wasOk());
    // The file holds "media" and the range starts at byte 1, so the first letter is missing.
    EXPECT_EQ (out["media"].toString(), "206:edia");
    EXPECT_EQ (out["cover3"].toString(), "200:queue 3");
    // Only success is ruled out, since a refusal may reach the page as another status or as a
    // failed fetch.
    EXPECT_FALSE (out["cover9"].toString().startsWith ("200"));
    EXPECT_EQ (out["shared"].toString(), "200:sweep");
    EXPECT_FALSE (out["secret"].toString().contains ("secret"));
    EXPECT_TRUE (c->pageLoaded.load());

    // The blocker was sent when the load finished, before the page's own load handler reported.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return c->pageLoaded.load(); }, 30000));
    std::optional<juce::String> blocked;
    c->webView->evaluateJavascript ("String(window.__juceCtxMenuBlocked === true)", [&] (auto r)
    {
        // A null result is stored as "failed", so a script error ends the wait below and shows in
        // the comparison instead of running into the timeout.
        blocked = r.getResult() != nullptr ? r.getResult()->toString() : juce::String ("failed");
    });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return blocked.has_value(); }, 30000));
    EXPECT_EQ (*blocked, "true");

    // Read now because the web view goes with the component, and the id is needed afterwards to
    // see whether its process ended.
    const auto helper = c->webView->getHelperProcessId();
    // The window has to let go of the component before it is deleted.
    window.clearContentComponent();
    c.reset();
    // Signal 0 sends nothing and only asks whether the process exists; a non-zero answer means it
    // is gone. The guard matters because kill treats 0 and negative ids as groups of processes.
    if (helper > 0)
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([helper] { return ::kill (helper, 0) != 0; }, 30000));
}
