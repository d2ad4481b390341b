/*
 * Checks which script calls the pusher sends to a wallpaper page, and when. A PushSnapshot
 * describes the player at one moment; deliver compares it with the PushState left by earlier
 * passes and hands the resulting calls to the view. The tests put a sink in place of the browser
 * and read the calls as text. Because the state carries over from pass to pass, the order of
 * deliveries within a test matters. The last test goes through pushToEntry instead, which posts
 * the delivery to the message thread.
 */
#include "Support/TestUtil.h"
#include "UI/WebWallpaperComponent.h"
#include "UI/WebWallpaperPusher.h"
#include "Web/WallpaperProtocol.h"

#include <gtest/gtest.h>

namespace wp = WallpaperProtocol;
using WebWallpaperPusher::PushSnapshot;
using WebWallpaperPusher::PushState;

namespace
{
// A view whose scripts are collected instead of run.
struct Page
{
    WebWallpaperComponent view;
    juce::StringArray scripts;
    // Lives as long as the Page, so successive deliver calls act as successive passes to the same
    // page.
    PushState state;
    Page()
    {
        // The sink captures this, so a Page must not be copied or moved after construction.
        view.scriptSink = [this] (const juce::String& s) { scripts.add (s); };
    }
    juce::StringArray deliver (const PushSnapshot& s)
    {
        // Cleared first so that the result holds this pass alone; it is returned by value, so
        // earlier results stay valid for comparison.
        scripts.clear();
        WebWallpaperPusher::deliver (view, state, s);
        return scripts;
    }
};

// The "&&" is part of the match: without it "__jucePushLyrics" would also count the calls of
// "__jucePushLyricsStyle".
int countCalls (const juce::StringArray& scripts, const juce::String& global)
{
    int n = 0;
    for (const auto& s : scripts)
        n += s.startsWith ("window." + global + "&&") ? 1 : 0;
    return n;
}

juce::String callOf (const juce::StringArray& scripts, const juce::String& global)
{
    for (const auto& s : scripts)
        if (s.startsWith ("window." + global + "&&"))
            return s;
    // No expected script equals this text, so a missing call fails the comparison and shows up
    // readably in the message.
    return "<none>";
}

// Fills enough for twelve kinds of call on a first pass. The system stats and the safe area come
// as finished scripts, while the queue, lyrics and others are raw text that deliver wraps into
// calls. No cover is set.
PushSnapshot full()
{
    PushSnapshot s;
    s.title = "Aurora";
    s.artist = "Demo Band";
    s.queueJson = R"({"i":0,"q":[{"n":1,"t":"Aurora"}]})";
    s.playerStateJson = R"({"volume":1.000,"muted":false})";
    s.sysStatsScript = "window.__jucePushSysStats&&__jucePushSysStats({cpu:1.0})";
    s.safeAreaScript = wp::safeAreaScript (28);
    s.lyricsText = "[00:01.00]it's here";
    s.lyricsStyle = "sweep";
    s.lyricsConfig = wp::lyricsConfigJson (1.0, {});
    s.settingsJson = R"({"speed":2})";
    return s;
}
} // namespace

TEST (WallpaperPusher, ChangedTextsOnceEveryPassTextsAlwaysAndEverythingAgainAfterAReload)
{
    Page page;
    page.view.pageLoaded = true;
    const auto s = full();
    auto first = page.deliver (s);
    for (const char* g : { "__jucePushSysStats", "__jucePushQueue", "__jucePushPlayerState", "__jucePushSafeArea", "__jucePushTrack",
                           "__jucePushColors", "__jucePushPosition", "__jucePushLyrics", "__jucePushLyricsStyle",
                           "__jucePushLyricsColors", "__jucePushLyricsConfig", "__jucePushSettings" })
        EXPECT_EQ (countCalls (first, g), 1) << g;
    // In the order of the protocol's table: queue before track, position before lyrics.
    EXPECT_LT (first.indexOf (callOf (first, "__jucePushQueue")), first.indexOf (callOf (first, "__jucePushTrack")));
    // indexOf gives -1 for a missing call, which would pass as "earlier"; the count loop above
    // reports that case.
    EXPECT_LT (first.indexOf (callOf (first, "__jucePushPosition")), first.indexOf (callOf (first, "__jucePushLyrics")));

    // Nothing changed: only what goes every pass.
    auto second = page.deliver (s);
    // The total matters as much as the names: a fourth script would mean that an unchanged piece
    // was sent again.
    EXPECT_EQ (second.size(), 3) << second.joinIntoString ("\n");
    EXPECT_EQ (countCalls (second, "__jucePushTrack") + countCalls (second, "__jucePushColors") + countCalls (second, "__jucePushPosition"), 3);

    // The changed flags send a piece again although it equals what the page has.
    auto forced = s;
    // The flags override the comparison for their own piece; the queue has none set and stays
    // quiet.
    forced.forceLyrics = forced.forceSettings = true;
    auto third = page.deliver (forced);
    EXPECT_EQ (countCalls (third, "__jucePushLyrics"), 1);
    EXPECT_EQ (countCalls (third, "__jucePushSettings"), 1);
    EXPECT_EQ (countCalls (third, "__jucePushQueue"), 0);

    // A reload: while not ready only the per-pass calls and changed texts go; once ready again
    // everything is sent afresh.
    page.view.pageLoaded = false;
    // This pass cannot be left out: it is where the pusher gets to see the page as not ready,
    // which makes the next ready pass send everything.
    auto loading = page.deliver (s);
    EXPECT_EQ (countCalls (loading, "__jucePushLyrics"), 0);
    EXPECT_EQ (countCalls (loading, "__jucePushQueue"), 0);
    page.view.pageLoaded = true;
    auto reloaded = page.deliver (s);
    for (const char* g : { "__jucePushQueue", "__jucePushPlayerState", "__jucePushSysStats", "__jucePushSafeArea", "__jucePushLyrics",
                           "__jucePushLyricsStyle", "__jucePushSettings" })
        EXPECT_EQ (countCalls (reloaded, g), 1) << g;

    // The page loads again while it stays ready (its own reload, seen by no pass as loading):
    // everything again too.
    page.deliver (s);
    // pageLoaded stays true throughout, so readiness alone would not reveal this load.
    page.view.handlePageFinished();
    auto selfReloaded = page.deliver (s);
    for (const char* g : { "__jucePushQueue", "__jucePushPlayerState", "__jucePushLyrics", "__jucePushSettings" })
        EXPECT_EQ (countCalls (selfReloaded, g), 1) << g;
    // The full resend happens once; the pass after it is back to changes.
    EXPECT_EQ (countCalls (page.deliver (s), "__jucePushQueue"), 0);

    // A failed load: nothing is sent and nothing remembered.
    page.view.loadFailed = true;
    auto changed = s;
    changed.queueJson = R"({"i":1,"q":[]})";
    // Even the calls that normally go on each pass are held back.
    EXPECT_TRUE (page.deliver (changed).isEmpty());
    page.view.loadFailed = false;
    // The changed queue still arrives, which shows that the failed pass did not record it as sent.
    EXPECT_EQ (countCalls (page.deliver (changed), "__jucePushQueue"), 1);

    // No web view and no sink: nothing at all.
    WebWallpaperComponent bare;
    PushState state;
    WebWallpaperPusher::deliver (bare, state, s);
    // The state must look as if no pass had taken place.
    EXPECT_FALSE (state.lastPageReady);
}

TEST (WallpaperPusher, TextsAsThePageReadsThem)
{
    Page page;
    page.view.pageLoaded = true;

    // Long lyrics are cut; the same long text is not sent again. Empty lyrics clear the page once.
    PushSnapshot s;
    s.lyricsText = juce::String::repeatedString ("a", 250000);
    auto sent = page.deliver (s);
    // The letter "a" needs no escaping, so the script is exactly the empty call plus the 200000
    // letters kept of 250000.
    EXPECT_EQ (callOf (sent, "__jucePushLyrics").length(), juce::String ("window.__jucePushLyrics&&__jucePushLyrics('')").length() + 200000);
    EXPECT_EQ (countCalls (page.deliver (s), "__jucePushLyrics"), 0);
    s.lyricsText = {};
    // Going from text to empty is a change and gives one call with ''; the next pass finds empty
    // equal to empty and sends none.
    EXPECT_EQ (callOf (page.deliver (s), "__jucePushLyrics"), "window.__jucePushLyrics&&__jucePushLyrics('')");
    EXPECT_EQ (countCalls (page.deliver (s), "__jucePushLyrics"), 0);

    struct Case
    {
        const char* what;
        std::function<void (PushSnapshot&)> set;
        const char* global;
        juce::String expected;
    };
    // Channels are clamped to 0..1 and scaled to 255: 0.2 gives 51 (33), 0.4 gives 102 (66), 1.5
    // becomes ff and -0.2 becomes 00. The fourth value is alpha.
    const float blue[4] { 0.2f, 0.4f, 1.0f, 1.0f }, odd[4] { 1.5f, -0.2f, 0.2f, 0.5f };
    // Each entry changes an otherwise empty snapshot and names the call to look at. The track call
    // keeps 12.3456 as it is, while the position call rounds it to 12.346. A radioState of 2 makes
    // isRadio true, and the metadata is a fragment without braces, appended inside the object.
    // U+2028 is escaped because older JavaScript engines treat it as a line end inside a string
    // literal.
    const Case cases[] = {
        { "nothing loaded: short form", [] (PushSnapshot&) {}, "__jucePushTrack",
          "window.__jucePushTrack&&__jucePushTrack({isRadio:false,radioState:0})" },
        { "a quote in the title", [] (PushSnapshot& x) { x.title = "Say \"hi\""; x.artist = "A"; x.position = 12.3456; x.duration = 240; },
          "__jucePushTrack",
          "window.__jucePushTrack&&__jucePushTrack({title:\"Say \\\"hi\\\"\",artist:\"A\",isPlaying:false,position:12.3456,duration:240,"
          "isRadio:false,radioState:0})" },
        { "radio playing with metadata", [] (PushSnapshot& x) { x.title = "Station"; x.isPlaying = true; x.radioState = 2; x.trackMetaJson = "\"album\":\"B\""; },
          "__jucePushTrack",
          "window.__jucePushTrack&&__jucePushTrack({title:\"Station\",artist:\"\",isPlaying:true,position:0,duration:0,isRadio:true,"
          "radioState:2,\"album\":\"B\"})" },
        { "position with three decimals", [] (PushSnapshot& x) { x.position = 12.3456; }, "__jucePushPosition",
          "window.__jucePushPosition&&__jucePushPosition(12.346)" },
        { "colours clamped, alpha not sent", [&] (PushSnapshot& x) { std::copy (blue, blue + 4, x.colour1); std::copy (odd, odd + 4, x.colour2); },
          "__jucePushColors", "window.__jucePushColors&&__jucePushColors('{\"c1\":\"#3366ff\",\"c2\":\"#ff0033\"}')" },
        { "automatic base colour", [] (PushSnapshot& x) { x.lyricsHighlightColor = "#ff8800"; x.forceLyricsColors = true; },
          "__jucePushLyricsColors", "window.__jucePushLyricsColors&&__jucePushLyricsColors('','#ff8800')" },
        { "a missing cover", [] (PushSnapshot& x) { x.coverSource = [] { return juce::File ("/no/such/cover.jpg"); }; },
          "__jucePushCover", "window.__jucePushCover&&__jucePushCover(\"\")" },
        { "a queue with a quote and a line separator", [] (PushSnapshot& x) { x.queueJson = juce::String::fromUTF8 ("{\"t\":\"it's\xe2\x80\xa8\"}"); },
          "__jucePushQueue", "window.__jucePushQueue&&__jucePushQueue('{\\\"t\\\":\\\"it\\'s\\u2028\\\"}')" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh Page per case starts with an empty state, so no call is withheld because an
        // earlier case sent the same text.
        Page p;
        p.view.pageLoaded = true;
        PushSnapshot x;
        c.set (x);
        EXPECT_EQ (callOf (p.deliver (x), c.global), c.expected);
    }

    // 0.5 * 255 is 127.5, which rounds up to 128, hex 80.
    EXPECT_EQ (wp::floatToHex (0.5f, 1.0f, 0.0f), "80ff00");
    EXPECT_EQ (wp::floatToHex (1.5f, -0.2f, 0.2f), "ff0033");

    // An existing cover: served as "wallpaper_cover" with its path hash and size, and kept for
    // the resource provider.
    korvotest::TempDir tmp;
    const auto cover = tmp.file ("cover.jpg");
    // Five bytes, which is the "_5" at the end of the expected address.
    cover.replaceWithText ("jpeg!");
    PushSnapshot x;
    x.coverSource = [cover] { return cover; };
    EXPECT_EQ (callOf (page.deliver (x), "__jucePushCover"),
               "window.__jucePushCover&&__jucePushCover(\"" + korvo::WebBrowserComponent::getResourceProviderRoot() + "wallpaper_cover?v="
                   + juce::String ((int) cover.getFullPathName().hashCode()) + "_5\")");
    // The query does not have to match: v=1 is not the hash sent above, yet the cover is served.
    EXPECT_EQ (page.view.serveResource ("wallpaper_cover?v=1")->file, cover);
    // Queue covers reach the slots the page asks for.
    x.queueCoverFiles[2] = cover;
    page.deliver (x);
    // Names count from one and the array from zero, so index 2 answers to wallpaper_cover3. Index
    // 1 was not filled, so wallpaper_cover2 has nothing to serve.
    EXPECT_EQ (page.view.serveResource ("wallpaper_cover3")->file, cover);
    EXPECT_FALSE (page.view.serveResource ("wallpaper_cover2").has_value());
}

TEST (WallpaperPusher, PostedDeliveriesAreCountedAndDroppedWithTheirView)
{
    // Atomic because the push below increments it on another thread.
    std::atomic<long long> counter { 0 };
    PushState state;
    auto view = std::make_unique<WebWallpaperComponent>();
    juce::StringArray scripts;
    view->scriptSink = [&] (const juce::String& s) { scripts.add (s); };
    PushSnapshot s;
    s.title = "Aurora";
    std::thread render ([&] { WebWallpaperPusher::pushToEntry (view.get(), &state, s, counter); });
    render.join();
    // Counted when pushed: the message loop has not run yet at this point.
    EXPECT_EQ (counter.load(), 1);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! scripts.isEmpty(); }, 10000));
    // The view was never marked as loaded, but the track call goes on every pass and so arrives
    // anyway.
    EXPECT_TRUE (scripts[0].contains ("__jucePushTrack") || scripts.joinIntoString ("").contains ("Aurora"));

    // The view goes before its delivery arrives: nothing runs.
    scripts.clear();
    WebWallpaperPusher::pushToEntry (view.get(), &state, s, counter);
    // Destroyed before the message loop runs again, so the posted delivery finds its view gone and
    // must not touch it.
    view.reset();
    // The condition is never true, so the loop runs its full 200 ms and gives the posted delivery
    // time to arrive.
    korvotest::runMessageLoopUntil ([] { return false; }, 200);
    EXPECT_TRUE (scripts.isEmpty());
    // The dropped delivery counts too: the counter follows pushes, not arrivals.
    EXPECT_EQ (counter.load(), 2);
}
