// The now-playing page in the real page host with the built-in skin, on an engine playing
// generated tracks: what the skin shows comes from the pushes, what its controls do reaches
// the engine; the skin's settings and the web view helpers.
#include "WebTestSupport.h"
#include "Audio/EngineRig.h"
#include "Audio/StreamServer.h"
#include "Remote/HttpServer.h"
#include "Core/AppleMusicScriptablePlayer.h"
#include "Core/OnlineFake.h"
#include "Online/AppleMusicPlayer.h"
#include "Online/OnlineService.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "UI/NowPlayingPageComponent.h"
#include "Utils/Engine/NowPlayingStateFields.h"
#include "UI/PlaybackBus.h"
#include "Web/WebViewNativeHelpers.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include "../../WebHelper/cookie_match.h"

namespace W = WebViewPageSetup;
using korvo::WebBrowserComponent;

namespace nowplayingpagetest
{
bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

juce::PropertiesFile& settings()
{
    return *SharedSettings::getAppProperties().getUserSettings();
}

constexpr double rate = 8000.0;
constexpr double seconds = 30.0;

// An engine with three generated tracks (the first with synced lyrics beside it) and the page
// on its bus, in a window.
struct NowPlayingRig
{
    korvotest::TempDir temp;
    korvotest::EngineRig rig { 1.0 };
    PlaybackEngine& engine = rig.engine;
    PlaybackBus bus;
    std::unique_ptr<juce::DocumentWindow> window;
    NowPlayingPageComponent* page = nullptr;
    juce::String lastError;

    NowPlayingRig()
    {
        AssetsManager::getInstance().load(); // the built-in skin lives in the assets beside the binary
        settings().removeValue ("nowPlayingSkinPath");
        juce::Array<MusicFile> queue;
        for (const auto* name : { "Alpha", "Beta", "Gamma" })
        {
            const auto wav = temp.file (juce::String (name) + ".wav");
            korvotest::writePositionWav (wav, (int) (seconds * rate), rate);
            auto track = korvotest::trackFor (wav);
            track.artist = "The Testers";
            track.album = "Generated";
            track.duration = seconds;
            queue.add (track);
        }
        temp.file ("Alpha.lrc").replaceWithText ("[00:00.00]First line\n[00:01.00]Second line\n[00:20.00]Last line\n");
        engine.setCurrentPlaybackFiles (queue);
        engine.addPlaybackListener (&bus);

        window = std::make_unique<juce::DocumentWindow> ("Now playing", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto content = std::make_unique<NowPlayingPageComponent>();
        page = content.get();
        page->engine = &engine;
        bus.add (page);
        page->playbackBus = &bus;
        content->setSize (1200, 760);
        window->setContentOwned (content.release(), true);
        window->centreWithSize (1200, 760);
        window->setVisible (true);
        page->setVisible (true);
        if (page->getWebView() == nullptr)
            page->setupWebView();
    }

    ~NowPlayingRig()
    {
        engine.removePlaybackListener (&bus);
        window.reset();
    }

    // Ready, and the skin's script itself run: on a loaded machine the 1500 ms fallback marks the
    // page ready while the skin's module is still loading, and its static markup is there long
    // before the functions the player calls are.
    bool waitReady()
    {
        return korvotest::runMessageLoopUntil ([this] { return page->isPageReady(); }, 90000)
               && waitForText ("String(typeof window.updateNowPlaying === 'function' && !!document.getElementById('layout'))", "true");
    }

    juce::var evaluate (const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        page->getWebView()->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        if (! result.has_value() || result->getResult() == nullptr)
        {
            lastError = result.has_value() && result->getError() != nullptr ? result->getError()->message : juce::String ("no answer");
            return {};
        }
        return *result->getResult();
    }

    // Runs the loop (with the host's track-end check and playback tick) until the page's
    // script yields the expected text.
    bool waitForText (const juce::String& script, const juce::String& expected, int timeoutMs = 60000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (juce::Time::getMillisecondCounter() < end)
        {
            tick();
            if (evaluate (script).toString() == expected)
                return true;
            korvotest::EngineRig::pump (50);
        }
        ADD_FAILURE() << script << " gave " << evaluate (script).toString() << " (" << lastError << ")";
        return false;
    }

    // What the main window's playback timer does: progress and lyrics clock.
    void tick()
    {
        engine.checkTrackEnd();
        if (engine.isPlaying.load() && engine.getTransportLengthSeconds() > 0.0)
        {
            const auto position = engine.getAccuratePlaybackPosition();
            engine.advanceLyricsClock (position);
            engine.notifyPlaybackProgress (position, engine.getTransportLengthSeconds());
        }
    }

    bool waitEngine (std::function<bool()> done)
    {
        return korvotest::runMessageLoopUntil ([&] { tick(); return done(); }, 30000);
    }
};

juce::String text (const char* id)
{
    return juce::String ("document.getElementById('") + id + "').textContent";
}

TEST (NowPlayingPage, BuiltInSkinShowsThePushedStateAndItsControlsDriveTheEngine)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    // Nothing plays: the skin's empty state.
    ASSERT_TRUE (r.waitForText ("document.getElementById('layout').dataset.state", "empty"));

    r.engine.playFileAtIndex (0);
    ASSERT_TRUE (r.waitForText (text ("title"), "Alpha"));
    EXPECT_TRUE (r.waitForText (text ("artist"), "The Testers"));
    EXPECT_TRUE (r.waitForText ("document.querySelectorAll('#queue li').length", "3"));
    EXPECT_TRUE (r.waitForText ("document.querySelector('#queue li.current .q-title').textContent", "Alpha"));
    EXPECT_TRUE (r.waitForText ("document.querySelectorAll('#lyrics li').length", "3"));
    // The lyric line lights as the engine's clock passes its stamp.
    EXPECT_TRUE (r.waitForText ("document.querySelector('#lyrics li.active').textContent", "Second line"));
    // Progress arrives: the time shown moves past 0:01.
    EXPECT_TRUE (r.waitForText ("parseFloat(document.getElementById('seekFill').style.width) > 3", "1"));

    // The skin's controls, clicked in the page, reach the engine.
    r.evaluate ("document.getElementById('nextBtn').click()");
    ASSERT_TRUE (r.waitEngine ([&] { return r.engine.currentIndex.load() == 1; }));
    EXPECT_TRUE (r.waitForText (text ("title"), "Beta"));

    r.evaluate ("{ const v = document.getElementById('volume'); v.value = '0.3'; v.dispatchEvent(new Event('input')); }");
    EXPECT_TRUE (r.waitEngine ([&] { return std::abs (r.engine.volumeLinear - 0.3f) < 0.001f; }));

    r.evaluate ("korvo.call('seekTo', 0.5); 0");
    EXPECT_TRUE (r.waitEngine ([&] { return std::abs (r.engine.getAccuratePlaybackPosition() - 15.0) < 2.0; }));

    r.evaluate ("document.querySelectorAll('#queue li')[2].click()");
    ASSERT_TRUE (r.waitEngine ([&] { return r.engine.currentIndex.load() == 2; }));

    r.evaluate ("document.getElementById('playBtn').click()");
    EXPECT_TRUE (r.waitEngine ([&] { return ! r.engine.isPlaying.load(); }));
    EXPECT_TRUE (r.waitForText ("document.getElementById('playBtn').getAttribute('aria-label')", "Play"));
}

// A queue of a whole library: the page holds rows only around what its queue tab shows, and
// every entry can still be reached by scrolling, shown at its place and played from its row.
TEST (NowPlayingPage, ALibrarySizedQueueKeepsOnlyTheRowsInViewAndEachStaysReachable)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    // The rig's three files, over and over: what a row plays is its place in the queue.
    constexpr int size = 12000;
    juce::Array<MusicFile> queue;
    for (int i = 0; i < size; ++i)
    {
        auto t = r.engine.playbackFiles[i % 3];
        t.title = "Entry " + juce::String (i + 1);
        queue.add (t);
    }
    r.engine.setCurrentPlaybackFiles (queue);
    r.engine.playFileAtIndex (7000);
    ASSERT_TRUE (r.waitForText (text ("title"), "Entry 7001"));
    const juce::String rows = "String(document.querySelectorAll('#queue li').length)";
    const juce::String current = "document.querySelector('#queue li.current .q-title')?.textContent ?? 'none'";
    // Shown around the current entry while the tab is hidden, and scrolled to it when shown.
    EXPECT_TRUE (r.waitForText (current, "Entry 7001"));
    r.evaluate ("document.getElementById('tabQueue').click()");
    const juce::String currentInView = "(() => { const p = document.getElementById('panel-queue').getBoundingClientRect();"
                                       " const c = document.querySelector('#queue li.current')?.getBoundingClientRect();"
                                       " return String(!!c && c.top >= p.top && c.bottom <= p.bottom); })()";
    EXPECT_TRUE (r.waitForText (currentInView, "true"));
    EXPECT_LT (r.evaluate (rows).toString().getIntValue(), 200);
    EXPECT_GT (r.evaluate (rows).toString().getIntValue(), 5);

    // The list is as tall as all its rows, in queue order wherever it is scrolled to.
    const juce::String ordered = "(() => { const l = [...document.querySelectorAll('#queue li')].map(li => Number(li.dataset.index));"
                                 " return String(l.length > 0 && l.every((v, i) => i === 0 || v === l[i - 1] + 1)); })()";
    const juce::String scrollTo = "{ const p = document.getElementById('panel-queue'); p.style.scrollBehavior = 'auto'; p.scrollTop = ";
    struct Spot
    {
        const char* where;
        const char* lastTitle;
    };
    // The rows follow a scroll once the page has handled it: a row is then under the panel's centre.
    const juce::String rowAtCentre = "(() => { const p = document.getElementById('panel-queue').getBoundingClientRect();"
                                     " return String(!!document.elementFromPoint(p.left + p.width / 2, p.top + p.height / 2)?.closest('#queue li')); })()";
    for (const auto& spot : { Spot { "0", "Entry 1" }, Spot { "p.scrollHeight", "Entry 12000" }, Spot { "p.scrollHeight / 2", nullptr } })
    {
        r.evaluate (scrollTo + spot.where + "; 0 }");
        EXPECT_TRUE (r.waitForText (rowAtCentre, "true")) << spot.where;
        EXPECT_TRUE (r.waitForText (ordered, "true")) << spot.where;
        EXPECT_LT (r.evaluate (rows).toString().getIntValue(), 200) << spot.where;
        if (spot.lastTitle != nullptr)
        {
            const auto edge = juce::String (spot.where) == "0" ? "[...document.querySelectorAll('#queue li .q-title')][0].textContent"
                                                                 : "[...document.querySelectorAll('#queue li .q-title')].pop().textContent";
            EXPECT_TRUE (r.waitForText (edge, spot.lastTitle)) << spot.where;
        }
    }
    // Scrolled to the middle: the row under the panel's centre is the entry at that height, and
    // clicking it plays that entry.
    const auto picked = r.evaluate ("(() => { const p = document.getElementById('panel-queue').getBoundingClientRect();"
                                    " const li = document.elementFromPoint(p.left + p.width / 2, p.top + p.height / 2).closest('li');"
                                    " li.click(); return li.dataset.index; })()")
                            .toString()
                            .getIntValue();
    EXPECT_NEAR (picked, size / 2, 20);
    EXPECT_TRUE (r.waitEngine ([&] { return r.engine.currentIndex.load() == picked; }));
    EXPECT_TRUE (r.waitForText (text ("title"), "Entry " + juce::String (picked + 1)));
}

// Progress reaches the page only while it shows (each push is a script run in the page process);
// a page shown again gets the next progress. Pushes and the test's own scripts travel in order,
// so a script run after a progress call sees whatever that call sent.
TEST (NowPlayingPage, AHiddenPageGetsNoProgressUntilItShowsAgain)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    const juce::String fill = "String(Math.round(parseFloat(document.getElementById('seekFill').style.width)))";
    r.page->onPlaybackProgress (3.0, 30.0);
    ASSERT_EQ (r.evaluate (fill).toString(), "10");

    r.page->setVisible (false);
    r.page->onPlaybackProgress (15.0, 30.0);
    EXPECT_EQ (r.evaluate (fill).toString(), "10");

    r.page->setVisible (true);
    r.page->onPlaybackProgress (16.5, 30.0);
    EXPECT_EQ (r.evaluate (fill).toString(), "55");
}

// A player that says it plays but whose position stands (no sound device) gets no more progress
// pushes; the page's own clock goes at most a little past the last position it was told.
TEST (NowPlayingPage, ThePagesClockStopsWhereAStandingPlayerLeftIt)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    // The page's clock is told that ten seconds went by.
    r.evaluate ("window.__now = performance.now(); performance.now = () => window.__now; 0");
    const auto told = [&r] (double seconds)
    {
        r.evaluate ("updateNowPlaying({ progress: " + juce::String (seconds / 30.0) + ", isPlaying: true, activeLyric: -1, positionSec: "
                    + juce::String (seconds) + ", durationSec: 30 }); 0");
    };
    told (3.2);
    ASSERT_TRUE (r.waitForText (text ("position"), "0:03"));
    r.evaluate ("window.__now += 10000; 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.evaluate (text ("position")).toString() != "0:03"; }, 30000));
    EXPECT_EQ (r.evaluate (text ("position")).toString(), "0:04");

    // Told again, it goes on from there.
    told (7.1);
    ASSERT_TRUE (r.waitForText (text ("position"), "0:07"));
    r.evaluate ("window.__now += 1000; 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return r.evaluate (text ("position")).toString() == "0:08"; }, 30000));
}

// The skin's jump to an entry of the external player's queue completes at once with no value; a
// non-empty id reaches the bridge, an empty one never does. The local track the engine plays is
// left alone and the engine's mirror of the external player stays off, whether the bridge can
// play (a scripted player) or not (this system's player).
TEST (NowPlayingPage, AppleMusicEntryJumpReachesTheBridgeAndLeavesLocalPlaybackAlone)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    using namespace korvo::applemusic;

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    r.engine.playFileAtIndex (0);
    ASSERT_TRUE (r.waitForText (text ("title"), "Alpha"));

    // The page's answer, then every job the call posted before it.
    auto callFromPage = [&] (const juce::String& args)
    {
        r.evaluate ("window.__entry = 'pending'; korvo.call('playAppleMusicEntry'" + args
                    + ").then((v) => window.__entry = String(v), (e) => window.__entry = 'failed ' + e); 0");
        juce::String answer;
        korvotest::runMessageLoopUntil ([&] { answer = r.evaluate ("window.__entry").toString(); return answer != "pending"; }, 30000);
        bool flushed = false;
        juce::MessageManager::callAsync ([&flushed] { flushed = true; });
        korvotest::runMessageLoopUntil ([&] { return flushed; }, 10000);
        return answer;
    };
    auto localPlaybackUntouched = [&]
    {
        EXPECT_FALSE (r.engine.appleMusicMirrorActive.load());
        EXPECT_EQ (r.engine.currentIndex.load(), 0);
        EXPECT_EQ (r.engine.currentFile.title, juce::String ("Alpha"));
        const auto from = r.engine.getAccuratePlaybackPosition();
        EXPECT_TRUE (r.waitEngine ([&] { return r.engine.getAccuratePlaybackPosition() > from + 0.2; })) << "the local track stopped";
    };

    // This system's player: one request for the non-empty id (answered "not available"), none
    // for a missing or empty one.
    struct Case { const char* args; int requests; };
    const Case production[] = { { "", 0 }, { ", ''", 0 }, { ", 'e2'", 1 }, { ", 'e2', 'more'", 1 } };
    for (const auto& c : production)
    {
        SCOPED_TRACE (c.args);
        const auto before = AMPlaybackCoordinator::shared.generation;
        EXPECT_EQ (callFromPage (c.args), "undefined");
        EXPECT_EQ (AMPlaybackCoordinator::shared.generation, before + c.requests);
    }
    localPlaybackUntouched();

    // A player that can play: the named entry becomes current and starts.
    auto player = std::make_shared<korvotest::ScriptablePlayer>();
    player->queue = { korvotest::ScriptablePlayer::entry ("e1", "One"), korvotest::ScriptablePlayer::entry ("e2", "Two") };
    player->current = player->queue.front();
    player->prepared = true;
    korvotest::installPlayerForTest (player, nullptr);
    struct Restore { ~Restore() { korvotest::restoreProductionPlayer(); } } restore;

    EXPECT_EQ (callFromPage (", 'E2'"), "undefined"); // ids are compared exactly
    EXPECT_TRUE (player->calls.isEmpty()) << player->calls.joinIntoString (", ");
    EXPECT_EQ (callFromPage (", 'e2'"), "undefined");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return player->calls.size() >= 2; }, 10000));
    EXPECT_EQ (player->calls, juce::StringArray ({ "current e2", "play" }));
    EXPECT_EQ (player->current->id, juce::String ("e2"));
    localPlaybackUntouched();
}

TEST (NowPlayingPage, StoredSkinSettingsReachTheSkinOnlyAsOneJsonObject)
{
    struct Case
    {
        const char* stored;
        const char* sent;
    };
    const Case cases[] = {
        { "{\"theme\": {\"mode\": \"dark\"}}", "{\"theme\": {\"mode\": \"dark\"}}" },
        { "{}", "{}" },
        { "{\n  \"theme\": {\n    \"mode\": \"dark\"\n  }\n}", "{\"theme\": {\"mode\": \"dark\"}}" },
        { "{}); window.__pwned = 1; ({", "{}" },
        { "0) ; window.__pwned = 1; (0", "{}" },
        { "[1, 2]", "{}" },
        { "\"text\"", "{}" },
        { "", "{}" },
        { "{\"a\": \"</script><script>x()</script>\"}", "{\"a\": \"</script><script>x()</script>\"}" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (juce::JSON::toString (juce::JSON::parse (NowPlayingPageComponent::sanitisedSkinSettings (c.stored)), true),
                   juce::JSON::toString (juce::JSON::parse (c.sent), true))
            << c.stored;
    // Deep nesting is refused rather than parsed.
    EXPECT_EQ (NowPlayingPageComponent::sanitisedSkinSettings ("{\"a\":" + juce::String::repeatedString ("[", 5000)
                                                               + juce::String::repeatedString ("]", 5000) + "}"),
               "{}");
}

TEST (NowPlayingPage, SkinSettingsKeyFollowsWhereTheSkinLives)
{
    korvotest::TempDir temp;
    const auto inside = W::nowPlayingSkinsRoot().getChildFile ("Neon Glass");
    inside.createDirectory();
    inside.getChildFile ("index.html").replaceWithText ("<html></html>");
    temp.file ("outside").createDirectory();
    temp.file ("outside/index.html").replaceWithText ("<html></html>");

    AssetsManager::getInstance().load();
    NowPlayingPageComponent page;
    struct Case { juce::String setting; juce::String key; };
    const Case cases[] = {
        { inside.getFullPathName(), "skinSettings_Neon Glass" },
        { temp.file ("outside").getFullPathName(),
          "skinSettings_external_" + juce::String (temp.file ("outside").getFullPathName().hashCode64()) },
        { {}, "skinSettings_external_" + juce::String (W::distDirForPage ("nowplaying").getFullPathName().hashCode64()) },
    };
    for (const auto& c : cases)
    {
        settings().setValue ("nowPlayingSkinPath", c.setting);
        EXPECT_EQ (page.skinSettingsKey(), c.key) << c.setting;
    }
    settings().removeValue ("nowPlayingSkinPath");
    inside.deleteRecursively();
}

TEST (NowPlayingPage, ScriptInStoredSkinSettingsNeverRunsInThePage)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    r.evaluate ("window.__got = []; window.__skinOnSettings = (s) => { window.__got.push(JSON.stringify(s)); }; 0");

    settings().setValue (r.page->skinSettingsKey(), "0) ; window.__pwned = 1; (0");
    r.page->pushSkinSettings();
    EXPECT_TRUE (r.waitForText ("window.__got.join('|')", "{}"));
    EXPECT_EQ (r.evaluate ("typeof window.__pwned").toString(), "undefined");

    // What the skin stores through its native comes back whole; a scalar removes the key.
    r.evaluate ("window.__got = []; korvo.call('setSkinSetting', 'theme', '{\"mode\": \"dark\"}').then(() => window.__done = 'ok', (e) => window.__done = String(e)); 0");
    EXPECT_TRUE (r.waitForText ("String(window.__done)", "ok"));
    EXPECT_TRUE (r.waitForText ("window.__got.join('|')", "{\"theme\":{\"mode\":\"dark\"}}"));
    r.evaluate ("window.__got = []; korvo.call('setSkinSetting', 'theme', '\"dark\"'); 0");
    EXPECT_TRUE (r.waitForText ("window.__got.join('|')", "{}"));
    settings().removeValue (r.page->skinSettingsKey());
}

TEST (NowPlayingPage, ASkinCannotGrowTheSettingsPastWhatTheNextStartReads)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    const auto key = r.page->skinSettingsKey();
    r.evaluate ("window.__got = []; window.__skinOnSettings = (s) => { window.__got.push(Object.keys(s).join(',')); }; 0");

    // More than the whole store may hold, then a setting of a sane size: the first is refused,
    // the second kept, and the file the next start reads stays one it accepts.
    r.evaluate ("korvo.call('setSkinSetting', 'blob', '[\"' + 'x'.repeat(17 * 1024 * 1024) + '\"]')"
                ".then(() => korvo.call('setSkinSetting', 'theme', '{\"mode\": \"dark\"}')); 0");
    ASSERT_TRUE (r.waitForText ("window.__got[window.__got.length - 1] || ''", "theme")) << r.evaluate ("window.__got.join('|')").toString();
    settings().saveIfNeeded();
    EXPECT_LT (settings().getFile().getSize(), SharedSettings::maxFileBytes);
    EXPECT_EQ (SharedSettings::checkSettingsFile (settings().getFile()), "");
    EXPECT_EQ (W::loadPageSettings (key)["theme"]["mode"].toString(), "dark");
    settings().removeValue (key);
    settings().saveIfNeeded();
}

TEST (NowPlayingPage, FiveMegabytesOfSkinLogMakeOneBoundedLine)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    korvotest::CapturingLogger logger;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    r.evaluate ("window.__logged = 'no'; korvo.call('skinLog', 'info', 'x'.repeat(5 * 1024 * 1024))"
                ".then(() => window.__logged = 'yes', (e) => window.__logged = String(e)); 0");
    ASSERT_TRUE (r.waitForText ("window.__logged", "yes"));
    std::cout << "[ TIMING   ] 5 MB skinLog answered after " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - started)
              << " ms" << std::endl;

    // The skin's own lines (if any) are not this one.
    juce::StringArray skinLines;
    for (const auto& line : logger.get())
        if (line.startsWith ("[Skin ") && line.contains ("] xxxxxxxx"))
            skinLines.add (line);
    ASSERT_EQ (skinLines.size(), 1) << skinLines.joinIntoString ("\n").substring (0, 300);
    EXPECT_EQ (skinLines[0], "[Skin nowplaying] [info] " + juce::String::repeatedString ("x", (int) W::pageLogMaxBytes)
                                 + " [cut: 8192 of 5242880 characters]");
}

TEST (NowPlayingPage, SnapshotOfThePageIsAPngOfTheAskedArea)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    ASSERT_TRUE (r.waitForText ("document.getElementById('layout').dataset.state", "empty"));

    struct Case { double x, y, w, h; const char* error; int width, height; };
    const Case cases[] = {
        { 10, 20, 300, 200, "", 300, 200 },
        { 1100, 700, 300, 300, "", 100, 60 },   // half outside: cut to the view
        { 10, 10, 7, 100, "rect outside webview", 0, 0 },
        { 5000, 10, 100, 100, "rect outside webview", 0, 0 },
    };
    for (const auto& c : cases)
    {
        std::optional<std::pair<juce::String, juce::String>> answer;
        captureWebViewRect (*r.page->getWebView(), c.x, c.y, c.w, c.h,
                            [&] (const juce::String& png, const juce::String& error) { answer = { png, error }; });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return answer.has_value(); }, 30000));
        EXPECT_EQ (answer->second, c.error) << c.x;
        if (*c.error == 0)
        {
            juce::MemoryOutputStream bytes;
            ASSERT_TRUE (juce::Base64::convertFromBase64 (bytes, answer->first));
            const auto image = juce::PNGImageFormat::loadFrom (bytes.getData(), bytes.getDataSize());
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getWidth(), c.width);
            EXPECT_EQ (image.getHeight(), c.height);
            // The skin's dark background, not an empty or white picture.
            const auto pixel = image.getPixelAt (2, 2);
            EXPECT_LT (pixel.getBrightness(), 0.3f);
        }
        else
        {
            EXPECT_TRUE (answer->first.isEmpty());
        }
    }

    // A web view that shows no page yet has no view to capture.
    WebBrowserComponent idle;
    std::optional<juce::String> error;
    captureWebViewRect (idle, 0, 0, 100, 100, [&] (const juce::String&, const juce::String& e) { error = e; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return error.has_value(); }, 10000));
    EXPECT_EQ (*error, "webview view not found");
}

TEST (NowPlayingPage, CookieRemovalTakesTheDomainAndItsSubdomainsOnly)
{
    struct Case { const char* cookieDomain; const char* domain; bool removed; };
    const Case cases[] = {
        { "example.com", "example.com", true },
        { ".example.com", "example.com", true },
        { "shop.example.com", "example.com", true },
        { ".a.b.example.com", "example.com", true },
        { "notexample.com", "example.com", false },
        { "example.com.evil.net", "example.com", false },
        { "com", "example.com", false },
        { "example.com", "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (korvoCookieDomainMatches (c.cookieDomain, c.domain) != 0, c.removed) << c.cookieDomain << " / " << c.domain;
}

// The page asks six services about the playing track; with every one of them stalled and jobs
// queued behind the stalled requests, closing the page ends them at once and none runs later.
TEST (NowPlayingPage, ClosingThePageWithStalledAboutLookupsIsPrompt)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    korvotest::OnlineFake fake;
    for (const auto* path : { "/adb/search.php", "/adb/searchalbum.php", "/adb/searchtrack.php", "/mb/ws/2/artist",
                              "/mb/ws/2/release", "/dg/database/search", "/it/search" })
        fake.stall (path);
    const std::pair<const char*, juce::String> services[] = {
        { OnlineService::audioDbBaseUrlKey, fake.url() + "/adb" }, { OnlineService::musicBrainzBaseUrlKey, fake.url() + "/mb" },
        { OnlineService::coverArtArchiveBaseUrlKey, fake.url() + "/caa" }, { OnlineService::discogsBaseUrlKey, fake.url() + "/dg" },
        { SettingsKeys::itunesSearchBaseUrl, fake.url() + "/it" } };
    for (const auto& [key, url] : services)
        settings().setValue (key, url);
    MetadataAggregateManager::setDiscogsTokenSource ([] { return juce::String ("t"); });

    // Requests of the page's own lookups (the cover search also asks the iTunes address).
    auto pageRequests = [&fake] (const std::string& path = {})
    {
        size_t n = 0;
        for (const auto& r : fake.requests())
            if ((path.empty() || r.path == path) && (r.path.rfind ("/it/", 0) != 0 || r.param ("entity") == "song"))
                ++n;
        return n;
    };
    auto arrived = [&] (const char* path) { return pageRequests (path) > 0; };

    double took = -1.0;
    size_t before = 0;
    {
        NowPlayingRig r;
        ASSERT_TRUE (r.waitReady());
        r.engine.playFileAtIndex (0);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
        {
            return arrived ("/adb/search.php") && arrived ("/adb/searchalbum.php") && arrived ("/mb/ws/2/artist")
                   && arrived ("/dg/database/search") && arrived ("/it/search");
        }, 30000)) << fake.requests().size() << " requests";
        // Two more tracks: five more jobs wait behind each stalled MusicBrainz and Discogs request.
        for (int index : { 1, 2 })
        {
            r.engine.playFileAtIndex (index);
            ASSERT_TRUE (r.waitEngine ([&] { return r.engine.currentIndex.load() == index; }));
        }
        korvotest::runMessageLoopUntil ([] { return false; }, 200);
        before = pageRequests();

        const double start = juce::Time::getMillisecondCounterHiRes();
        r.window.reset();
        took = juce::Time::getMillisecondCounterHiRes() - start;
    }
    korvotest::runMessageLoopUntil ([] { return false; }, 300);
    std::cout << "[ figure ] now-playing page closed with " << before << " stalled requests and queued lookups: " << took << " ms" << std::endl;
    EXPECT_LT (took, 1500.0);
    EXPECT_EQ (pageRequests(), before) << "a queued lookup ran after the page closed";

    MetadataAggregateManager::setDiscogsTokenSource ({});
    for (const auto& [key, url] : services)
        settings().removeValue (key);
}
// A track change in an unchanged queue sends the queue's text again with the new index and
// looks at no entry's cover on disk; a change of any entry, of the order, of the length or of
// the cover provider has the queue described afresh.
TEST (NowPlayingPage, AnUnchangedQueueIsNotDescribedAgainOnATrackChange)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    korvotest::TempDir covers;
    CoverProvider::getConfig().cacheDirectory = covers.get().getFullPathName();
    CoverManager::setItunesProvider (std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:9"));
    auto coverFor = [&] (const juce::String& album)
    {
        const auto key = CoverProvider::createCacheKey (album, "The Testers", "itunes");
        covers.get().getChildFile (key + ".jpg").replaceWithText ("jpeg");
        return key;
    };

    juce::Array<MusicFile> queue;
    for (int i = 0; i < 40; ++i)
    {
        MusicFile t;
        t.fileName = "t" + juce::String (i) + ".flac";
        t.filePath = "/music/" + t.fileName;
        t.title = "Song " + juce::String (i);
        t.artist = i == 11 ? juce::String() : juce::String ("The Testers");
        t.album = "Album " + juce::String (i);
        t.duration = 100.0 + i;
        queue.add (t);
    }
    const auto key3 = coverFor ("Album 3");

    juce::StringArray sent;
    r.page->scriptSink = [&] (const juce::String& s)
    {
        if (s.startsWith ("updateNowPlayingQueue("))
            sent.add (s);
    };
    auto& files = r.engine.playbackFiles;
    auto fresh = [&] (int index)
    {
        return "updateNowPlayingQueue("
               + juce::JSON::toString (juce::var (NowPlayingStateFields::buildQueuePayload (files, index, -1)), false) + ")";
    };
    auto push = [&] (int index)
    {
        sent.clear();
        r.engine.currentIndex = index;
        r.page->pushQueue();
        return sent.size() == 1 ? sent[0] : juce::String ("(" + juce::String (sent.size()) + " pushes)");
    };

    files = queue;
    const auto first = fresh (0);
    ASSERT_TRUE (first.contains ("\"coverKey\": \"" + key3 + "\""));
    EXPECT_EQ (push (0), first);
    EXPECT_EQ (r.page->queueSize, 40);

    // A cover that lands now is not looked for on a track change: no entry is described again.
    const auto key7 = coverFor ("Album 7");
    const auto resent = push (5);
    EXPECT_EQ (resent, first.replace ("\"currentIndex\": 0", "\"currentIndex\": 5"));
    EXPECT_FALSE (resent.contains (key7));
    EXPECT_TRUE (fresh (5).contains (key7));

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        { "a title edited in place", [&] { files.getReference (9).title = "Renamed"; } },
        { "another file at the same place", [&] { files.getReference (20).filePath = "/music/other.flac"; } },
        { "two entries swapped", [&] { files.swap (1, 2); } },
        { "an entry removed", [&] { files.remove (30); } },
        { "a duration forgotten", [&] { files.getReference (4).duration = 0.0; } },
        { "no cover provider", [&] { CoverManager::setItunesProvider (nullptr); } },
        { "a new cover provider", [&] { CoverManager::setItunesProvider (std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:9")); } },
        { "another language", [&] { juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings ("language: Test\n\"Unknown Artist\" = \"Artiste inconnu\"\n", false)); } },
    };
    for (const auto& c : cases)
    {
        c.change();
        EXPECT_EQ (push (2), fresh (2)) << c.what;
        // The new description serves the next track change.
        EXPECT_EQ (push (3), fresh (3)) << c.what;
        EXPECT_EQ (r.page->queueSize, files.size()) << c.what;
    }
    EXPECT_TRUE (fresh (3).contains (key7));
    EXPECT_TRUE (fresh (3).contains ("Artiste inconnu"));
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    r.page->scriptSink = nullptr;
    CoverManager::setItunesProvider (nullptr);
    CoverProvider::getConfig().cacheDirectory = {};
}


// A radio stream: the page's title is the station and its artist "Internet Radio" whatever song
// the stream's title names; a stream without a station name of its own takes the name its start
// announced.
TEST (NowPlayingPage, ARadioStreamShowsItsStationWhateverSongItNames)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    juce::var shown;
    r.page->scriptSink = [&] (const juce::String& s)
    {
        const juce::String call ("updateNowPlaying(");
        if (s.startsWith (call) && s.endsWith (")"))
            if (auto state = juce::JSON::parse (s.substring (call.length(), s.length() - 1)); state.hasProperty ("title"))
                shown = state;
    };
    auto& e = r.engine;
    const auto internetRadio = juce::translate ("InternetRadio");

    struct Case
    {
        const char* what;
        const char* station;    // the engine's name of the stream
        const char* announced;  // the name its start announced, when there is one
        const char* icy;        // the stream's current title
        bool connected;
        const char* title;
        int radioState;
    };
    const Case cases[] = {
        { "before the first song title", "Loop FM", "", "", true, "Loop FM", 2 },
        { "a song title with its artist", "Loop FM", "", "Second Artist - Second Title", true, "Loop FM", 2 },
        { "a song title without an artist", "Loop FM", "", "Just A Title", true, "Loop FM", 2 },
        { "still connecting", "Loop FM", "", "Second Artist - Second Title", false, "Loop FM", 1 },
        { "no name of its own", "", "Side FM", "Second Artist - Second Title", true, "Side FM", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        e.radioName = c.station;
        e.radioStreamTitle = c.icy;
        e.streamConnected = c.connected;
        e.radioActive = true;
        shown = juce::var();
        if (juce::String (c.announced).isNotEmpty())
        {
            // What the engine tells its listeners when a stream starts.
            e.notifyRadioStarted (c.announced);
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return shown.getProperty ("title", {}).toString() == c.announced; }, 10000));
        }
        r.page->updateTrackFromEngine();
        r.page->pushState();
        ASSERT_TRUE (shown.isObject());
        EXPECT_EQ (shown["title"].toString(), juce::String (c.title));
        EXPECT_EQ (shown["artist"].toString(), internetRadio);
        EXPECT_EQ (shown["album"].toString(), "");
        EXPECT_TRUE ((bool) shown["isRadio"]);
        EXPECT_EQ ((int) shown["radioState"], c.radioState);
    }

    // The skin itself: the station stays in view while a song plays.
    r.page->scriptSink = nullptr;
    e.radioName = "Loop FM";
    e.radioStreamTitle = "Second Artist - Second Title";
    r.page->updateTrackFromEngine();
    r.page->pushState();
    EXPECT_TRUE (r.waitForText (text ("title"), "Loop FM"));
    EXPECT_TRUE (r.waitForText (text ("artist"), internetRadio));

    e.radioActive = false;
    e.streamConnected = false;
    e.radioName = e.radioStreamTitle = {};
    r.page->updateTrackFromEngine();
    r.page->pushState();
}

// The skin's fetch native in the real page: the player's own API (with and without a token in
// the path a skin could try), another loopback service, names and addresses that lead to
// loopback or private networks, and a redirect to loopback are refused; the service the user
// configured is reached.
TEST (NowPlayingPage, SkinFetchReachesOnlyPublicAndConfiguredServices)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    korvotest::StreamServer other, service;
    ASSERT_TRUE (other.start());
    ASSERT_TRUE (service.start());
    korvotest::StreamRoute secret;
    secret.body = juce::MemoryBlock ("secret", 6);
    secret.statusLine = "HTTP/1.1 200 OK";
    secret.contentType = "text/plain";
    secret.sendContentLength = true;
    other.setRoute ("/secret", secret);
    auto ok = secret;
    ok.body = juce::MemoryBlock ("configured", 10);
    service.setRoute ("/ok", ok);
    korvotest::StreamRoute bounce;
    bounce.statusLine = "HTTP/1.1 302 Found";
    bounce.redirectTo = other.url ("/secret");
    service.setRoute ("/bounce", bounce);
    korvotest::ScopedEnv configured ("KORVO_MUSICBRAINZ_BASE_URL", service.url (""));
    remote::HttpServer api;
    api.port = 0;
    ASSERT_TRUE (api.start (0));
    const auto apiBase = "http://127.0.0.1:" + juce::String (api.getActualPort());

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    const juce::StringArray refused {
        apiBase + "/api/v1/sync/info",
        apiBase + "/api/v1/download/x?token=0123456789abcdef",
        "http://localhost:" + juce::String (api.getActualPort()) + "/api/v1/sync/tree?path=/",
        other.url ("/secret"),
        "http://localhost:" + juce::String (other.getPort()) + "/secret",
        "http://[::ffff:127.0.0.1]:" + juce::String (other.getPort()) + "/secret",
        "http://192.168.0.1/",
        "http://169.254.169.254/latest/meta-data/",
        service.url ("/bounce"),
    };
    juce::StringArray all (refused);
    all.add (service.url ("/ok"));
    r.evaluate ("window.__fetched = {}; window.__skinOnFetch = (o) => { window.__fetched[o.url] = o; };"
                "for (const u of " + juce::JSON::toString (juce::var (all)) + ") korvo.call('skinFetchUrl', u); 0");
    ASSERT_TRUE (r.waitForText ("String(Object.keys(window.__fetched).length)", juce::String (all.size())));
    for (const auto& url : refused)
    {
        const auto reply = r.evaluate ("JSON.stringify(window.__fetched[" + juce::JSON::toString (url) + "])").toString();
        const auto o = juce::JSON::parse (reply);
        EXPECT_FALSE ((bool) o["ok"]) << url << ": " << reply;
        EXPECT_TRUE (o["body"].toString().startsWith (WebViewPageSetup::peerRefusedError)) << url << ": " << reply;
    }
    EXPECT_EQ (other.requestCount ("/secret"), 0);
    const auto reached = juce::JSON::parse (r.evaluate ("JSON.stringify(window.__fetched[" + juce::JSON::toString (service.url ("/ok")) + "])").toString());
    EXPECT_TRUE ((bool) reached["ok"]);
    EXPECT_EQ (reached["body"].toString(), "configured");
    api.stop();
}

// While a track plays, the progress pushes (several a second) and the page's own clock rewrite
// only what a user sees change: the play button's icon never, the bar together with the time
// text (one repaint a second on software rendering), and a push that is not the running clock
// (a pause here) puts the bar exactly where the track is.
TEST (NowPlayingPage, PlayingProgressRewritesOnlyWhatChangesOnScreen)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    // One script, so that the page's own clock cannot move the time between the pushes and the
    // counts. The first push of a playing state switches the button to pause; counted from after it.
    const auto writes = juce::JSON::parse (r.evaluate (
        "{ const push = (p, playing) => updateNowPlaying({ progress: p / 30, isPlaying: playing, activeLyric: -1,"
        "    positionSec: p, durationSec: 30 });"
        "  push(2.5, true);"
        "  const watch = (id, options) => { const o = new MutationObserver(() => {}); o.observe(document.getElementById(id), options); return o; };"
        "  const play = watch('playBtn', { childList: true, subtree: true, attributes: true });"
        "  const fill = watch('seekFill', { attributes: true });"
        "  const text = watch('position', { childList: true, characterData: true, subtree: true });"
        // Twenty pushes 0.15 s apart, from 3.0 s to 5.85 s: the text passes 0:03, 0:04 and 0:05.
        "  for (let i = 0; i < 20; ++i) push(3 + i * 0.15, true);"
        "  const width = () => Math.round(10 * parseFloat(document.getElementById('seekFill').style.width));"
        "  const counts = { play: play.takeRecords().length, fill: fill.takeRecords().length, text: text.takeRecords().length, shown: width() };"
        "  push(5.9, false);"
        "  JSON.stringify(Object.assign(counts, { paused: width(), label: document.getElementById('playBtn').getAttribute('aria-label') })); }").toString());
    ASSERT_TRUE (writes.isObject()) << r.lastError;
    EXPECT_EQ ((int) writes["play"], 0);
    EXPECT_EQ ((int) writes["text"], 3);
    EXPECT_GE ((int) writes["fill"], 1);
    EXPECT_LE ((int) writes["fill"], 3);
    // While playing, the bar stands where the text last changed: 5.1 s of 30, in whole pixels.
    EXPECT_NEAR ((int) writes["shown"], 170, 5);
    // Paused at 5.9 s of 30: the bar goes to the position at once, the button shows play.
    EXPECT_NEAR ((int) writes["paused"], 197, 5);
    EXPECT_EQ (writes["label"].toString(), "Play");
}

// The page moves its own clock between pushes and shows whole seconds, so a playing track sends
// it one progress push in each second it shows (fewer on a long track, where a second moves the
// bar less than its smallest step), while a seek goes at once.
TEST (NowPlayingPage, PlayingProgressGoesOnceInEachShownSecondAndASeekAtOnce)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    NowPlayingRig r;
    ASSERT_TRUE (r.waitReady());
    juce::StringArray sent;
    r.page->scriptSink = [&] (const juce::String& s)
    {
        if (s.startsWith ("updateNowPlaying(") && ! s.contains ("\"title\""))
            sent.add (s);
    };

    struct Case
    {
        const char* what;
        double duration, from, span;
        int pushes;
    };
    // The main window's clock posts the position every 66 ms.
    const Case cases[] = {
        { "a 30 s track, 3.0 s to 5.97 s", 30.0, 3.0, 2.97, 3 },
        { "a 5 s track, each push moves the bar a lot", 5.0, 0.5, 3.0, 4 },
        { "a two-hour track: a push moves the bar by 0.0005 at least", 7200.0, 100.0, 9.9, 3 },
    };
    for (const auto& c : cases)
    {
        sent.clear();
        for (int i = 0; i * 0.066 <= c.span + 1e-9; ++i)
            r.page->onPlaybackProgress (c.from + i * 0.066, c.duration);
        EXPECT_EQ (sent.size(), c.pushes) << c.what << ": " << sent.joinIntoString (" | ");
    }

    // A seek within the second last pushed reaches the page; the clock's next post in that same
    // second does not.
    r.engine.playFileAtIndex (0);
    ASSERT_TRUE (r.waitEngine ([&] { return r.engine.isPlaying.load(); }));
    r.engine.pause();
    r.page->onPlaybackProgress (12.1, 30.0);
    sent.clear();
    r.page->onSeeked (12.7);
    ASSERT_EQ (sent.size(), 1);
    EXPECT_TRUE (sent[0].contains ("\"progress\": 0.4233")) << sent[0];
    r.page->onPlaybackProgress (12.8, 30.0);
    EXPECT_EQ (sent.size(), 1);
    r.page->scriptSink = nullptr;
}
} // namespace nowplayingpagetest
