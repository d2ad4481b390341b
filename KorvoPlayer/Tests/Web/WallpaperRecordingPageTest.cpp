/*
 * Runs the wallpaper manager against a page that records what it is sent, first from a local file
 * and then from a loopback web server. Values go in through the manager's setters, its render loop
 * pushes them into the page, and the test reads the page's records back by evaluating scripts
 * while it pumps the message loop. The local page is measured playing, then paused, then reloaded.
 * The web page reuses the recorder to show that pushes arrive while native calls, the player's
 * files and the local settings stay out of reach. Rates cover the last two seconds, so each state
 * has to run longer than that before it is measured.
 */
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/WebWallpaperComponent.h"
#include "WallpaperEval.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

using wallpapertest::evaluate;

namespace
{
// Keeps, for every global the player may call, when each call came (its own clock) and the
// last argument, and reports its schema as a wallpaper with properties does.
const char* recorderScript =
    "window.__calls={};window.__last={};"
    "['__jucePushTrack','__jucePushColors','__jucePushPosition','__jucePushAudio','__jucePushQueue','__jucePushPlayerState',"
    "'__jucePushSettings','__jucePushLyrics','__jucePushSafeArea','__jucePushCover','__jucePushLyricsStyle','__jucePushLyricsConfig']"
    ".forEach(function(n){window[n]=function(a){(__calls[n]=__calls[n]||[]).push(performance.now());"
    "if(__calls[n].length>400)__calls[n].splice(0,200);__last[n]=a;};});"
    "window.__rate=function(n){return (__calls[n]||[]).filter(function(t){return t>performance.now()-2000;}).length/2;};"
    "window.__count=function(n){return (__calls[n]||[]).length;};"
    "addEventListener('load',function(){if(window.korvo)window.korvo.call('wallpaperProperties',"
    "JSON.stringify({id:'recorder',items:[{key:'speed',type:'slider',def:1.5},{key:'glow',type:'toggle',def:true}]}));});";

// The loopback part rewrites the words speed and 'recorder' in this text, so a rename in the
// script has to be followed there.
juce::String recorderPage()
{
    return juce::String ("<!doctype html><html><body style=\"margin:0;background:#203040\"><script>") + recorderScript
           + "</script></body></html>";
}

juce::Displays::Display display (juce::Rectangle<int> area)
{
    juce::Displays::Display d;
    d.totalArea = d.userArea = area;
    d.isMain = true;
    d.scale = 1.0;
    return d;
}

// Pumps messages instead of sleeping, so the pushes keep flowing. The timeout is a second longer
// than the wait, so the deadline normally ends it: 2.5 gives a deadline at 2500 ms and a timeout
// of 3500.
void waitSeconds (double s)
{
    const auto until = juce::Time::getMillisecondCounterHiRes() + s * 1000.0;
    korvotest::runMessageLoopUntil ([until] { return juce::Time::getMillisecondCounterHiRes() >= until; }, (int) (s * 1000.0) + 1000);
}

// -1 stands for no answer. It fails the lower bounds and also the check for exactly 0, so a silent
// page cannot pass for one that got no calls.
double number (WebWallpaperComponent& c, const juce::String& script)
{
    return evaluate (c, script).value_or ("-1").getDoubleValue();
}

// The calls expected in both states. The audio levels are checked apart because they stop when
// playback does.
const char* const perPass[] = { "__jucePushTrack", "__jucePushColors", "__jucePushPosition" };
} // namespace

// The render loop and the pusher into a page in the real host, as the page gets them: the
// per-pass calls at the playing and the idle rate, the texts again after a reload, the lyrics
// cut; then a page of a loopback web address, which gets the pushes and nothing else.
TEST (WallpaperRecordingPage, ThePageGetsEveryPushAtItsRateAgainAfterAReloadAndARemotePageNothingMore)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::TempDir tmp;
    const auto pageFile = tmp.file ("recorder/index.html");
    // Creates the missing recorder folder as well, which has to exist before the text is written.
    pageFile.create();
    pageFile.replaceWithText (recorderPage());
    tmp.file ("cover.jpg").replaceWithText ("cover");

    const juce::Array<juce::Displays::Display> displays { display ({ 0, 0, 640, 360 }) };
    DesktopWallpaperManager manager;
    std::atomic<int> plays { 0 };
    manager.onPlayPause = [&] { ++plays; };
    manager.displaySource = [&] { return displays; };
    manager.assetRootOverride = tmp.file ("assets");
    manager.propertiesFile = tmp.file ("wallpaper_properties.json");
    manager.setWebWallpaperUrl (juce::URL (pageFile).toString (false));
    const juce::String queue = R"({"i":0,"q":[{"n":1,"t":"Aurora"},{"n":2,"t":"Borealis"}]})";
    // Compared as text later: the zeros of 0.800 show that the state is passed on as written.
    const juce::String playerState = R"({"volume":0.800,"muted":false})";
    juce::File slots[8];
    manager.setQueueSnapshot (queue, slots);
    manager.setPlayerState (playerState);
    manager.setCoverFile (tmp.file ("cover.jpg"));
    manager.setTrackInfo ("Aurora", "Demo Band", "Album");
    manager.setPlaybackFeed (12.5, 200, "window.__jucePushAudio&&__jucePushAudio([0.5,0.25])");
    // 50,000 characters over the limit, so the cut shows in the length the page reports.
    manager.setLyricsText (juce::String::repeatedString ("x", 250000));
    manager.setPlaying (true);
    // Switched on last: the page has to get values that were set before it existed, not just later
    // changes.
    manager.setEnabled (true);
    ASSERT_EQ (manager.getEntries().size(), 1);
    auto& page = *manager.getEntries()[0]->component;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page.pageLoaded.load(); }, 60000));

    // Every pass while something plays, about 30 a second; every 150 ms while nothing does.
    // Wide bounds: a loaded machine delays passes and may hand a few over at once.
    waitSeconds (2.5);
    juce::StringArray figures;
    for (const auto* g : perPass)
    {
        // Passes 33 ms apart make about 60 calls in the two-second window, so about 30 a second.
        // The recorder drops its 200 oldest times on the 401st call; the 201 left still cover the
        // window.
        const double rate = number (page, juce::String ("__rate('") + g + "')");
        figures.add (juce::String (g) + " " + juce::String (rate));
        EXPECT_GE (rate, 15.0) << g;
        EXPECT_LE (rate, 40.0) << g;
    }
    EXPECT_GE (number (page, "__rate('__jucePushAudio')"), 15.0) << "the levels go with every pass while playing";
    manager.setPlaying (false);
    // Half a second more than the window, so the calls made while playing have aged out of it. At
    // 150 ms a pass about 13 remain, or 6 to 7 a second.
    waitSeconds (2.5);
    for (const auto* g : perPass)
    {
        const double rate = number (page, juce::String ("__rate('") + g + "')");
        figures.add (juce::String (g) + " paused " + juce::String (rate));
        EXPECT_GE (rate, 3.0) << g;
        EXPECT_LE (rate, 10.0) << g;
    }
    EXPECT_EQ (number (page, "(__calls.__jucePushAudio||[]).filter(function(t){return t>performance.now()-2000;}).length"), 0.0)
        << "no levels while nothing plays";
    std::cout << "[WallpaperRecordingPage] calls a second: " << figures.joinIntoString (", ") << "\n";

    // The texts went once, as the page reads them; the lyrics cut at 200,000 characters.
    const auto texts = [&]
    {
        // Fields 0 to 3 are counts, 4 to 6 the last texts, and 7 just the length of the lyrics,
        // which spares fetching them whole. None of the texts may contain the separator.
        return evaluate (page, "[__count('__jucePushQueue'),__count('__jucePushPlayerState'),__count('__jucePushSettings'),"
                               "__count('__jucePushLyrics'),__last.__jucePushQueue,__last.__jucePushPlayerState,__last.__jucePushSettings,"
                               "(__last.__jucePushLyrics||'').length].join('|')")
            .value_or ("none");
    };
    const auto settingsText = [&] { return evaluate (page, "__last.__jucePushSettings").value_or ("none"); };
    // The settings take a round trip: the page reports its schema on load, and the defaults in it
    // come back as values.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return settingsText().contains ("speed"); }, 20000)) << texts();
    const auto sent = juce::StringArray::fromTokens (texts(), "|", "");
    ASSERT_EQ (sent.size(), 8) << texts();
    // Once when the page became ready (perhaps once more while it loaded), never every pass.
    for (int i : { 0, 1, 3 })
        EXPECT_LE (sent[i].getIntValue(), 2) << i;
    EXPECT_EQ (sent[4], queue);
    EXPECT_EQ (sent[5], playerState);
    // Parsed and printed again so that spacing does not matter; the order of the keys still does.
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (sent[6]), true), R"({"speed": 1.5, "glow": true})");
    EXPECT_EQ (sent[7], "200000");

    // A reload: the new page gets queue, state, settings and lyrics again without any change.
    page.evaluate ("window.__before=true;location.reload()");
    // The mark set on the old window is gone after the reload, and the counts start from nothing,
    // so the old page cannot satisfy this.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        return evaluate (page, "!window.__before&&window.__calls&&__count('__jucePushQueue')>0&&__count('__jucePushPlayerState')>0"
                               "&&__count('__jucePushSettings')>0&&__count('__jucePushLyrics')>0?'yes':'no'").value_or ("") == "yes";
    }, 60000)) << texts();
    const auto again = juce::StringArray::fromTokens (texts(), "|", "");
    ASSERT_EQ (again.size(), 8);
    EXPECT_EQ (again[4], queue);
    EXPECT_EQ (again[5], playerState);
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (again[6]), true), R"({"speed": 1.5, "glow": true})");
    EXPECT_EQ (again[7], "200000");

    // A page of a loopback web address: the pushes reach it, the player's natives and files do not.
    httplib::Server server;
    // Atomic because the server's handlers count on other threads than the one that reads them.
    std::atomic<int> pageRequests { 0 }, otherRequests { 0 };
    const auto html = recorderPage().replace ("speed", "remoteSpeed").replace ("'recorder'", "'remote'").toStdString();
    server.Get ("/", [&] (const httplib::Request&, httplib::Response& res)
    {
        ++pageRequests;
        res.set_content (html, "text/html");
    });
    // Reached for paths without a handler, so it counts whatever is asked for besides the page.
    // Browsers request the icon by themselves.
    server.set_error_handler ([&] (const httplib::Request& req, httplib::Response&) { if (req.path != "/favicon.ico") ++otherRequests; });
    // Bound before the thread starts, because the address needs the port the system picks.
    const int port = server.bind_to_any_port ("127.0.0.1");
    ASSERT_GT (port, 0);
    std::thread serving ([&] { server.listen_after_bind(); });
    const auto remote = "http://127.0.0.1:" + juce::String (port) + "/";
    manager.setWebWallpaperUrl (remote);
    // Playback was stopped for the idle measurement.
    manager.setPlaying (true);
    auto& web = *manager.getEntries()[0]->component;
    // The loaded flag alone could still be the local page's, so the address is checked too.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return web.pageLoaded.load() && web.url == remote; }, 60000));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return number (web, "__count('__jucePushTrack')") > 5; }, 30000));
    // The helper's bridge object may be there; every call through it is refused by the player.
    web.evaluate ("window.__native='none';if(window.korvo)korvo.call('playPause').then(function(){__native='answered';},"
                  "function(e){__native='refused: '+e;});");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return evaluate (web, "__native").value_or ("none") != "none"; }, 30000));
    const auto native = evaluate (web, "__native").value_or ("none");
    std::cout << "[WallpaperRecordingPage] the loopback page's playPause: " << native << "\n";
    EXPECT_TRUE (native.startsWith ("refused")) << native;
    // Any HTTP status, even 404, is recorded as a number and fails the comparison below; just a
    // fetch that fails outright counts as refused.
    web.evaluate ("window.__probe={};['wallpaper_cover','index.html','shared-lyrics/sweep.js'].forEach(function(p){"
                  "fetch('" + korvo::WebBrowserComponent::getResourceProviderRoot() + "'+p).then(function(r){__probe[p]=''+r.status;},"
                  "function(){__probe[p]='refused';});});");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return number (web, "Object.keys(__probe||{}).length") == 3; }, 30000));
    const auto probes = evaluate (web, "JSON.stringify(__probe)").value_or ("none");
    std::cout << "[WallpaperRecordingPage] the loopback page's fetches of the player's files: " << probes << "\n";
    EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (probes), true),
               R"({"wallpaper_cover": "refused", "index.html": "refused", "shared-lyrics/sweep.js": "refused"})");
    // No call was recorded, and stringifying the missing last argument gives undefined.
    EXPECT_EQ (evaluate (web, "__count('__jucePushSettings')+' '+JSON.stringify(__last.__jucePushSettings)").value_or ("none"), "0 undefined")
        << "the local page's property values went to the web page";
    bool drained = false;
    // Messages run in the order they were posted, so a playPause already queued would have been
    // counted before this one runs.
    juce::MessageManager::callAsync ([&] { drained = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return drained; }, 20000));
    EXPECT_EQ (plays.load(), 0);
    EXPECT_GE (pageRequests.load(), 1);
    EXPECT_EQ (otherRequests.load(), 0);

    // The page goes before its server. Stopping makes the listen call return, and the thread must
    // be joined before its object is destroyed.
    manager.setEnabled (false);
    server.stop();
    serving.join();
}
