// The radio page's host without a display: station natives on a temporary library.db, the
// playback state, the page-fallback bookkeeping against the engine, and the music-service
// natives.
#include "Web/WebTestSupport.h"
#include "UI/WebViewRadioComponent.h"
#include "Library/LibraryDatabase.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Audio/EngineRig.h"
#include "Audio/StreamServer.h"
#include "Utils/AudioIO/StationPlaylist.h"
#include "Utils/AssetsManager.h"
#include "Support/Contrast.h"

#include <csignal>

namespace radiotest
{
namespace W = WebViewPageSetup;
using korvotest::callNative;
using korvotest::json;

// Makes the options anew for each call, so a native is looked up as the page registers it at that
// moment. A native that gives no answer is recorded as a failure under its name, but the test goes
// on with whatever value came back, because a function returning a value cannot use ASSERT.
juce::var call (WebViewRadioComponent& page, const juce::String& name, const juce::Array<juce::var>& args = {})
{
    const auto answer = callNative (page.makeOptions(), name, args);
    EXPECT_TRUE (answer.answered) << name;
    return answer.value;
}

// Reduces a station list to its names, in the order given. An answer that is not an array yields
// an empty list, so where the difference between null and an empty array matters, the test must
// check isArray() itself.
juce::StringArray names (const juce::var& list)
{
    juce::StringArray out;
    if (auto* a = list.getArray())
        for (const auto& v : *a)
            out.add (v["name"].toString());
    return out;
}

// Counts what the engine tells its listeners.
struct Counter : PlaybackStateListener
{
    // Plain counts, read by the tests after running the message loop, since the engine's notices
    // arrive through it. A test that expects "exactly one" also runs the loop a little longer, so
    // that an extra notice has time to show up.
    int started = 0, stopped = 0, stopFallback = 0;
    void onPlaybackStarted (const MusicFile&) override { ++started; }
    void onPlaybackStopped() override { ++stopped; }
    void onStopRadioFallbackRequested() override { ++stopFallback; }
};

// Page and database wired together for the station tests. Members are destroyed in reverse order:
// the page goes first, then the database it points to, then the directory that holds library.db.
// Reordering them would leave the page with a pointer to a dead database.
struct RadioRig
{
    RadioRig()
    {
        EXPECT_TRUE (db.open (temp.file ("library.db")));
        page.database = &db;
    }
    korvotest::TempDir temp;
    LibraryDatabase db;
    WebViewRadioComponent page;
};

// Puts a real audio file on disk and hands the same file back, so it can be used in an
// initialiser. The fallback tests need a track that exists, because the engine is expected to load
// it again when the radio ends.
juce::File writeTone (const juce::File& file)
{
    korvotest::writePositionWav (file, 44100, 44100.0);
    return file;
}

TEST (RadioPage, OwnStationsAreAddedEditedAndDeletedWithIdsAsNumbersOrText)
{
    RadioRig rig;
    auto& page = rig.page;

    // The type is asserted before the size because a null answer would also count as size 0.
    const auto empty = call (page, "getLocalStations");
    ASSERT_TRUE (empty.isArray()) << "no rows answer an empty array, not null";
    EXPECT_EQ (empty.size(), 0);
    EXPECT_EQ (call (page, "addLocalStation", { "Only two", "http://a/" }).size(), 0) << "too few arguments change nothing";

    call (page, "addLocalStation", { "Alpha", "http://alpha/", "news" });
    const auto one = call (page, "addLocalStation", { "Beta", "http://beta/", "" });
    ASSERT_EQ (one.size(), 2);
    // Picks the row by name, so the test does not depend on the order in which own stations are
    // listed. If neither row were Alpha, the second would be taken and the comparison below would
    // fail.
    const auto alpha = one[0]["name"] == juce::var ("Alpha") ? one[0] : one[1];
    // The id is given out by the database, so it is copied from the answer into the expected text;
    // everything else is fixed. Comparing whole objects also catches a property that was added or
    // dropped.
    EXPECT_EQ (json (alpha), json (juce::JSON::parse (R"({"id": )" + alpha["id"].toString()
                                                      + R"(, "name": "Alpha", "url": "http://alpha/", "category": "news", "isUser": true})")));
    const int alphaId = alpha["id"];

    // The cases build on each other, since they all edit the same row. After "id as text" the row
    // is called "Alpha 3", and the two cases after it expect that name still, which shows that an
    // unknown id and a short argument list change nothing.
    struct Case { const char* what; juce::Array<juce::var> args; juce::StringArray expected; };
    const Case edits[] = {
        { "numeric id", { alphaId, "Alpha 2", "http://alpha2/", "talk" }, { "Alpha 2", "Beta" } },
        { "id as text", { juce::String (alphaId), "Alpha 3", "http://alpha3/", "" }, { "Alpha 3", "Beta" } },
        { "unknown id", { 99999, "Nobody", "http://x/", "" }, { "Alpha 3", "Beta" } },
        { "too few", { alphaId, "Short" }, { "Alpha 3", "Beta" } },
    };
    for (const auto& e : edits)
    {
        // Sorted before comparing, so list order does not matter here; the expected names must
        // therefore be written in sorted order.
        auto got = names (call (page, "editLocalStation", e.args));
        got.sort (false);
        EXPECT_EQ (got.joinIntoString ("|"), e.expected.joinIntoString ("|")) << e.what;
    }

    // Deleting takes the id as text as well. The next two calls then have only Beta left to lose:
    // a missing id must not be read as some row's id, nor as "all rows".
    EXPECT_EQ (names (call (page, "deleteLocalStation", { juce::String (alphaId) })).joinIntoString ("|"), "Beta");
    EXPECT_EQ (names (call (page, "deleteLocalStation", { 424242 })).joinIntoString ("|"), "Beta") << "unknown id";
    EXPECT_EQ (names (call (page, "deleteLocalStation", {})).joinIntoString ("|"), "Beta") << "no id";

    // What the page sees is what library.db keeps.
    int rows = -1;
    // Asks the database directly, past the page. The count starts at -1 so that a query that never
    // reaches the callback cannot be mistaken for an empty table. Two stations were added and one
    // deleted, which leaves 1.
    rig.db.connection.query ("SELECT COUNT(*) FROM network_stations;", [&rows] (SqliteUtil::Statement& s) { rows = s.getInt (0); });
    EXPECT_EQ (rows, 1);
}

TEST (RadioPage, AFavouriteStoredTwiceKeepsOneRowFirstWithANewId)
{
    RadioRig rig;
    auto& page = rig.page;
    // Builds the full set of seven arguments with only name and address varying. The bitrate comes
    // last and is passed as text on purpose, to show that it comes back as the number 128.
    const auto fav = [&] (const char* name, const char* url) -> juce::Array<juce::var>
    {
        return { name, url, "http://icons/x.png", "DE", "jazz,lounge", "MP3", "128" };
    };

    EXPECT_EQ (call (page, "addFavoriteStation", { "Six", "http://six/", "", "", "", "" }).size(), 0) << "needs seven arguments";
    const auto first = call (page, "addFavoriteStation", fav ("Jazz", "http://jazz/"));
    ASSERT_EQ (first.size(), 1);
    EXPECT_EQ (json (first[0]), json (juce::JSON::parse (R"({"id": )" + first[0]["id"].toString()
                                                        + R"(, "name": "Jazz", "url": "http://jazz/", "favicon": "http://icons/x.png",
                                                             "countryCode": "DE", "tags": "jazz,lounge", "codec": "MP3", "bitrate": 128})")))
        << "bitrate given as text is stored as a number";
    const int oldId = first[0]["id"];
    call (page, "addFavoriteStation", fav ("Rock", "http://rock/"));
    // Both were stored a while ago; the list is newest first.
    rig.db.connection.execute ("UPDATE favorite_radio_stations SET created_at = created_at - 60;");
    // Same address, different name: the address decides what counts as a duplicate. Jazz and Rock
    // were moved back by 60 first, so this row is clearly the newest; with equal times the order
    // of the list would prove nothing. Two rows remain, not three.
    const auto again = call (page, "addFavoriteStation", fav ("Jazz again", "http://jazz/"));
    ASSERT_EQ (again.size(), 2) << json (again);
    EXPECT_EQ (again[0]["url"].toString(), "http://jazz/") << "the replaced favourite moves to the top";
    EXPECT_EQ (again[0]["name"].toString(), "Jazz again");
    // A new id shows that the old row was replaced rather than updated, so an id kept from before
    // no longer names this favourite.
    EXPECT_NE ((int) again[0]["id"], oldId);

    // The lookup goes by address alone, so the renamed favourite is still found. A call with no
    // address answers false instead of staying unanswered.
    EXPECT_TRUE ((bool) call (page, "isFavoriteStation", { "http://jazz/" }));
    EXPECT_FALSE ((bool) call (page, "isFavoriteStation", { "http://nope/" }));
    EXPECT_FALSE ((bool) call (page, "isFavoriteStation", {}));
    EXPECT_EQ (names (call (page, "removeFavoriteStation", { "http://jazz/" })).joinIntoString ("|"), "Rock");
}

TEST (RadioPage, WithoutADatabaseListsAreEmptyAndEditsDoNothing)
{
    WebViewRadioComponent page;
    // Both lists must still be arrays without a database, so the page can walk them without a
    // special case.
    for (const auto* name : { "getLocalStations", "getFavoriteStations" })
    {
        const auto v = call (page, name);
        EXPECT_TRUE (v.isArray() && v.size() == 0) << name;
    }
    EXPECT_EQ (call (page, "addLocalStation", { "A", "http://a/", "" }).size(), 0);
    EXPECT_EQ (call (page, "addFavoriteStation", { "A", "http://a/", "", "", "", "", 0 }).size(), 0);
    EXPECT_FALSE ((bool) call (page, "isFavoriteStation", { "http://a/" }));
    EXPECT_EQ (call (page, "getPlatform").toString(), "linux");
    // With no engine attached the state still carries each of its properties, at their resting
    // values.
    EXPECT_EQ (json (call (page, "getPlaybackState")),
               json (juce::JSON::parse (R"({"isStreaming": false, "url": "", "name": "", "isPlaying": false, "fallback": false,
                                            "fallbackUrl": "", "fallbackName": "", "exclusive": false})")));
}

TEST (RadioPage, DirectoryAddressComesFromTheSettingAndEmptyTurnsSearchOff)
{
    WebViewRadioComponent page;
    EXPECT_EQ (json (call (page, "getRadioDirectory")), json (juce::JSON::parse (R"({"url": "", "enabled": false})")));
    // Set on the same page after the first call, so the address is read at each request and a
    // changed setting takes effect without a new page. The spaces around it are trimmed, and
    // "enabled" follows from whether an address is set.
    page.directoryUrl = [] { return juce::String ("  http://127.0.0.1:9/dir  "); };
    EXPECT_EQ (json (call (page, "getRadioDirectory")), json (juce::JSON::parse (R"({"url": "http://127.0.0.1:9/dir", "enabled": true})")));
}

TEST (RadioPage, PlaybackStateNamesTheStreamThePageOrTheEnginePlays)
{
    // Declared before the page so that it outlives it. The page is also detached at the end of the
    // test, while both still exist.
    PlaybackEngine engine;
    WebViewRadioComponent page;
    page.setPlaybackEngine (&engine);

    struct Case
    {
        const char* what;
        // The first three flags are put into the engine; the two after them, with the texts, are
        // what the page must report.
        bool native, fallback, playing;
        bool isStreaming, isPlaying;
        const char *fallbackUrl, *fallbackName;
    };
    const Case cases[] = {
        { "nothing", false, false, false, false, false, "", "" },
        { "page plays alone", false, true, true, false, true, "http://fb/", "FB" },
        { "both: the native stream's names", true, true, false, true, true, "http://native/", "Native" },
        { "native only, playing flag clear", true, false, false, true, true, "", "" },
    };
    for (const auto& c : cases)
    {
        engine.radioActive.store (c.native);
        engine.radioUrl = c.native ? "http://native/" : "";
        engine.radioName = c.native ? "Native" : "";
        engine.pageFallbackActive.store (c.fallback);
        // Set in each round, even when the fallback flag is clear, so that an address left over
        // from an earlier stream is part of what is tested.
        engine.fallbackUrl = "http://fb/";
        engine.fallbackName = "FB";
        engine.isPlaying.store (c.playing);
        const auto s = page.buildPlaybackStateVar();
        EXPECT_EQ ((bool) s["isStreaming"], c.isStreaming) << c.what;
        EXPECT_EQ ((bool) s["isPlaying"], c.isPlaying) << c.what;
        EXPECT_EQ ((bool) s["fallback"], c.fallback) << c.what;
        EXPECT_EQ (s["fallbackUrl"].toString(), c.fallbackUrl) << c.what;
        EXPECT_EQ (s["fallbackName"].toString(), c.fallbackName) << c.what;
    }
    // The flags were set by hand and no stream runs behind them, so they are cleared by hand
    // before the page and the engine part.
    engine.radioActive.store (false);
    engine.pageFallbackActive.store (false);
    page.setPlaybackEngine (nullptr);
}

TEST (RadioPage, PageFallbackEndsOnceWhoeverStopsItFirst)
{
    korvotest::TempDir temp;
    const auto track = writeTone (temp.file ("before.wav"));
    PlaybackEngine engine;
    Counter counter;
    engine.addPlaybackListener (&counter);
    WebViewRadioComponent page;
    page.setPlaybackEngine (&engine);

    // Stands in for a track that was loaded before the radio began. The engine must remember it
    // when the page's stream starts and bring it back when the radio ends.
    engine.currentFile.filePath = track.getFullPathName();
    engine.currentIndex.store (3);
    page.radioFallbackStarted ({ "http://one/", "One" });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return counter.started >= 1; }, 5000));
    EXPECT_TRUE (engine.pageFallbackActive.load());
    EXPECT_EQ (engine.trackBeforeRadio.filePath, track.getFullPathName());

    // A second page stream replaces the first: the new one stays registered and the page hears
    // one stopRadioFallback() for the one it replaced.
    page.radioFallbackStarted ({ "http://two/", "Two" });
    // Waits for both notices, since the loop may deliver them in either order: the second start,
    // and the request that the page stop its first stream.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return counter.started >= 2 && counter.stopFallback >= 1; }, 5000));
    EXPECT_TRUE (engine.pageFallbackActive.load());
    EXPECT_EQ (engine.fallbackUrl, "http://two/");
    EXPECT_EQ (engine.fallbackName, "Two");
    // The second start finds a radio stream already in progress. If it saved the current item
    // again, the track from before the radio would be lost.
    EXPECT_EQ (engine.trackBeforeRadio.filePath, track.getFullPathName()) << "the track from before the first stream is kept";

    // The engine stops the radio; the page's late report must not stop or restore a second time.
    const int stoppedBefore = counter.stopped;
    // The engine ends the stream first and the page's report comes after. One stop request came
    // from the replacement above and one comes from here, so the total is 2. Stops are counted
    // from stoppedBefore, so earlier ones do not matter.
    engine.stopRadio();
    page.radioFallbackStopped ({ "error" });
    korvotest::runMessageLoopUntil ([&] { return counter.stopFallback >= 2; }, 5000);
    korvotest::runMessageLoopUntil ([] { return false; }, 200); // let any late second notification arrive
    EXPECT_EQ (counter.stopFallback, 2);
    EXPECT_EQ (counter.stopped - stoppedBefore, 1);
    EXPECT_TRUE (engine.trackBeforeRadio.filePath.isEmpty()) << "the track from before the radio was restored";
    EXPECT_EQ (engine.currentFile.filePath, track.getFullPathName());
    EXPECT_FALSE (engine.isPlaying.load()) << "the track comes back loaded, not playing";
    // The late report is ignored for stopping and restoring, but its reason is not: the error
    // still reaches the flag.
    EXPECT_TRUE (engine.streamFailed.load()) << "the page's error is still recorded";

    // Without a reason the stream-failed flag clears; with the flag already clear nothing else.
    page.radioFallbackStopped ({});
    EXPECT_FALSE (engine.streamFailed.load());
    // A marker path rather than a real track. A restore empties trackBeforeRadio, as checked
    // above, so finding the marker unchanged afterwards proves that no second restore ran.
    engine.trackBeforeRadio.filePath = "/not/restored/twice.wav";
    page.radioFallbackStopped ({ "error" });
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (counter.stopped - stoppedBefore, 1);
    EXPECT_EQ (engine.trackBeforeRadio.filePath, "/not/restored/twice.wav") << "no second restore";
    // The marker is removed again so that nothing later tries to bring back a file that does not
    // exist.
    engine.trackBeforeRadio = {};

    page.setPlaybackEngine (nullptr);
    // The counter is destroyed before the engine, being declared after it, so it must be taken off
    // the listener list while it still exists.
    engine.removePlaybackListener (&counter);
}

TEST (RadioPage, PageStopOfItsOwnStreamNotifiesAndRestoresOnce)
{
    korvotest::TempDir temp;
    const auto track = writeTone (temp.file ("before.wav"));
    PlaybackEngine engine;
    Counter counter;
    engine.addPlaybackListener (&counter);
    WebViewRadioComponent page;
    page.setPlaybackEngine (&engine);
    engine.currentFile.filePath = track.getFullPathName();

    // The name is optional; an address alone is enough to register the stream and save the current
    // track.
    page.radioFallbackStarted ({ "http://one/" });
    EXPECT_EQ (engine.trackBeforeRadio.filePath, track.getFullPathName());
    // Saving and restoring happen within the calls themselves: they are checked here without
    // running the message loop. The listener's notice does need the loop, so it is waited for
    // further down.
    page.radioFallbackStopped ({});
    EXPECT_TRUE (engine.trackBeforeRadio.filePath.isEmpty()) << "restored";
    engine.trackBeforeRadio.filePath = "/not/restored/twice.wav";
    page.radioFallbackStopped ({});
    EXPECT_EQ (engine.trackBeforeRadio.filePath, "/not/restored/twice.wav") << "no second restore";
    engine.trackBeforeRadio = {};
    korvotest::runMessageLoopUntil ([&] { return counter.stopped >= 1; }, 5000);
    korvotest::runMessageLoopUntil ([] { return false; }, 100);
    EXPECT_EQ (counter.stopped, 1);
    // A stop request is meant for a page that is still playing. Sending one here would ask the
    // page to stop what it has just reported as stopped.
    EXPECT_EQ (counter.stopFallback, 0) << "the page ended it itself";
    EXPECT_FALSE (engine.pageFallbackActive.load());
    EXPECT_TRUE (engine.fallbackUrl.isEmpty());

    // Posted natives with too few arguments and no engine do nothing.
    page.radioFallbackStarted ({});
    EXPECT_FALSE (engine.pageFallbackActive.load());
    page.setPlaybackEngine (nullptr);
    // The page is detached now, so these calls find no engine to act on and must simply return;
    // the engine's own flag is read to show it was left alone.
    page.playStation ({ "http://x/" });
    page.radioFallbackStarted ({ "http://x/" });
    EXPECT_FALSE (engine.pageFallbackActive.load());
    engine.removePlaybackListener (&counter);
}

TEST (RadioPage, MusicServiceNativesAnswerAndTheStartedHookStopsRadio)
{
    PlaybackEngine engine;
    WebViewRadioComponent page;
    page.setPlaybackEngine (&engine);
    const auto options = page.makeOptions();

    // Pins the number of natives. Whoever adds or removes one has to change it here and in the
    // distinct count below; the set catches a name listed twice, which the size alone would let
    // through.
    EXPECT_EQ (W::appleMusicNativeNames().size(), 43u);
    std::set<juce::String> distinct;
    for (const auto* name : W::appleMusicNativeNames())
    {
        distinct.insert (name);
        EXPECT_EQ (options.getNativeFunctions().count (name), 1u) << name;
    }
    EXPECT_EQ (distinct.size(), 43u);

    // Playback through the page: this system's player answers at once that it cannot play.
    for (const auto* name : { "playAppleMusic", "playAppleMusicQueue", "appleMusicTogglePlay", "appleMusicSkip", "appleMusicSeek",
                              "appleMusicSetMode", "appleMusicPlayQueueEntry", "appleMusicQueueInsert", "stopAppleMusic" })
    {
        // The same two arguments go to each native, whatever it expects, because the refusal must
        // not depend on them. An answer has to come at once, or the page's promise would stay
        // open.
        const auto answer = callNative (options, name, { "x", 1 });
        EXPECT_TRUE (answer.answered) << name;
        EXPECT_EQ (json (answer.value), json (juce::JSON::parse (R"({"error": "Apple Music playback is not available on this system", "ok": false})"))) << name;
    }

    struct Case { const char* native; const char* reply; bool starts; };
    // Play natives count as started only with "ok" true, so a missing "ok" does not. The toggle is
    // judged by its state instead: "playing" and "seeking" start, "paused" does not, and "Playing"
    // fails because case matters. Stopping never starts anything, and a reply that is not JSON
    // counts as no start.
    const Case cases[] = {
        { "playAppleMusic", R"({"ok":true})", true },          { "playAppleMusic", R"({"ok":false})", false },
        { "playAppleMusic", R"({})", false },                   { "playAppleMusicQueue", R"({"ok":true})", true },
        { "appleMusicTogglePlay", R"({"state":"playing"})", true }, { "appleMusicTogglePlay", R"({"state":"seeking"})", true },
        { "appleMusicTogglePlay", R"({"state":"paused"})", false }, { "appleMusicTogglePlay", R"({"state":"Playing"})", false },
        { "stopAppleMusic", R"({"ok":true})", false },          { "playAppleMusic", "not json", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (W::appleMusicReplyStartsPlayback (c.native, c.reply), c.starts) << c.native << " " << c.reply;

    // The radio page's hook: a page stream in progress is ended the engine's way.
    engine.pageFallbackActive.store (true);
    // Set by hand to look like a page stream in progress. The hook must clear both flags, or the
    // radio would still count as playing beside the music service.
    engine.isPlaying.store (true);
    page.musicServiceStarted();
    EXPECT_FALSE (engine.pageFallbackActive.load());
    EXPECT_FALSE (engine.isPlaying.load());
    page.setPlaybackEngine (nullptr);
}

TEST (RadioPage, ZeroSizeLayoutCreatesNoWebView)
{
    // Tries zero width and then zero height, as either alone leaves nothing to show. The web view
    // is made only once the page has an area, so code that uses getWebView() must expect null
    // before that.
    WebViewRadioComponent page;
    page.setSize (0, 400);
    page.resized();
    EXPECT_EQ (page.getWebView(), nullptr);
    page.setSize (400, 0);
    EXPECT_EQ (page.getWebView(), nullptr);
}

// Looks only at whether DISPLAY is set, not at whether a display answers there.
bool radioPageHasDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

// The real page in a window, its directory on a loopback fake.
struct PageWindow
{
    // The order matters. The server starts before its address is asked for, and the engine, the
    // directory and the environment are in place before the page gets a size, because a page
    // without an area creates no web view and so cannot load too early.
    PageWindow()
    {
        AssetsManager::getInstance().load();
        server.start();
        window = std::make_unique<juce::DocumentWindow> ("Radio", juce::Colours::white, 0, true);
        window->setUsingNativeTitleBar (true);
        // The window takes ownership at setContentOwned; the plain pointer kept in "page" stays
        // valid until the window is reset.
        auto content = std::make_unique<WebViewRadioComponent>();
        page = content.get();
        page->setPlaybackEngine (&engine);
        page->directoryUrl = [this] { return server.url (""); };
        // The page reaches the loopback fake only as a service the user configured.
        configured = std::make_unique<korvotest::ScopedEnv> ("KORVO_AUDIODB_BASE_URL", server.url (""));
        content->setSize (1100, 720);
        window->setContentOwned (content.release(), true);
        window->centreWithSize (1100, 720);
        window->setVisible (true);
    }
    // Detaches the engine while the page still exists, then destroys the window and the page with
    // it, and stops the server last, so the page never outlives the server it talks to.
    ~PageWindow()
    {
        page->setPlaybackEngine (nullptr);
        window.reset();
        server.stop();
    }
    // Turns the asynchronous script call into one that returns its value, by running the message
    // loop for up to 60 seconds. A script error and a missing answer both come back as an empty
    // var, whose text is empty.
    juce::var evaluate (const juce::String& script)
    {
        std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
        page->getWebView()->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        return result.has_value() && result->getResult() != nullptr ? *result->getResult() : juce::var();
    }
    // Runs the script again and again until its text matches. Scripts wrap counts in String()
    // because the comparison is between texts. Each round waits for its own answer, so a stuck
    // script can hold this longer than timeoutMs.
    bool waitFor (const juce::String& script, const juce::String& expected, int timeoutMs = 60000)
    {
        return korvotest::runMessageLoopUntil ([&] { return evaluate (script).toString() == expected; }, timeoutMs);
    }

    // First member, hence destroyed last: the window and the page are gone before the engine is.
    PlaybackEngine engine;
    korvotest::StreamServer server;
    std::unique_ptr<korvotest::ScopedEnv> configured;
    std::unique_ptr<juce::DocumentWindow> window;
    WebViewRadioComponent* page = nullptr;
};
TEST (RadioPage, DirectoryTextStaysTextAndAFailedStreamIsReportedOnce)
{
    if (! radioPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PageWindow w;
    // The first two would set window.__pwned if they were ever parsed as markup. The third is
    // right-to-left text outside ASCII, and the last is 10245 characters long, to show that names
    // are not cut.
    const juce::String hostile[] = {
        "<img src=x onerror=\"window.__pwned=1\"><b>Bold</b>",
        "Quotes ' \" ` and </script><script>window.__pwned=2</script>",
        juce::String::fromUTF8 ("\xd8\xa5\xd8\xb0\xd8\xa7\xd8\xb9\xd8\xa9 Cairo"),
        "Long " + juce::String::repeatedString ("x", 10240),
    };
    juce::Array<juce::var> list;
    for (const auto& name : hostile)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", name);
        // The list's size before the add is this station's index, which gives the addresses /s/0
        // to /s/3.
        o->setProperty ("url_resolved", w.server.url ("/s/" + juce::String (list.size())));
        o->setProperty ("tags", "<i onmouseover=\"window.__pwned=3\">t</i>");
        o->setProperty ("countrycode", "EG");
        o->setProperty ("bitrate", 128);
        list.add (juce::var (o));
    }
    w.server.setRoute ("/json/stations/search", korvotest::jsonRoute (juce::JSON::toString (juce::var (list))));

    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.page->isPageReady(); }, 90000));
    // requestSubmit() fires the form's submit event as a click would, which submit() does not. The
    // closing 0 gives the script a plain value to return.
    w.evaluate ("document.getElementById('searchInput').value = 'any'; document.getElementById('searchForm').requestSubmit(); 0");
    ASSERT_TRUE (w.waitFor ("String(document.querySelectorAll('#results .row').length)", juce::String (list.size())));
    for (int i = 0; i < list.size(); ++i)
        EXPECT_EQ (w.evaluate ("document.querySelectorAll('#results .name')[" + juce::String (i) + "].textContent").toString(), hostile[i]);
    // Checked only after the rows are drawn, since nothing could have run before that.
    EXPECT_EQ (w.evaluate ("typeof window.__pwned").toString(), "undefined");
    // Images with an empty alt text are left out of the count. Anything else found here would be
    // an element made out of a station's name or tags.
    EXPECT_EQ (w.evaluate ("String(document.querySelectorAll('#results img:not([alt=\"\"]), #results b, #results i, #results script').length)").toString(), "0");

    // The engine's stream failed; the page tries it itself, cannot, and says so once.
    w.page->onNetworkStreamFailed (w.server.url ("/gone"), "Gone FM");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.engine.streamFailed.load(); }, 30000))
        << "the page reports radioFallbackStopped(\"error\")";
    EXPECT_TRUE (w.waitFor ("document.getElementById('now').dataset.state", "failed"));
    EXPECT_EQ (w.evaluate ("document.getElementById('nowName').textContent").toString(), "Gone FM");
    EXPECT_FALSE (w.engine.pageFallbackActive.load());
}

// A station that leads nowhere is reported to the page with its own reason although another
// station was started after the engine took the failure and before its notice arrived: the
// page learns why the first led nowhere (and so does not try it itself), not the second's
// empty reason.
TEST (RadioPage, AFailedStationKeepsItsReasonWhenAnotherStartsBeforeTheNotice)
{
    if (! radioPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PageWindow w;
    // Ten minutes, longer than any wait in this test. If the second station gave up earlier, its
    // own failure could land in the list of notices as well.
    w.engine.networkStreamTimeouts.parserOpenWaitMs = 600000; // the second station stays opening
    w.server.setRoute ("/page", korvotest::answerRoute ("<!DOCTYPE html><html><body>Listen live!</body></html>", "text/html"));
    auto silent = korvotest::answerRoute ("[playlist]\n", "audio/x-scpls");
    silent.headersAfterMs = -1;
    w.server.setRoute ("/second", silent);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.page->isPageReady(); }, 90000));
    // Wraps the page's function once the page is ready, since it does not exist before. Each
    // notice is stored as text at the moment it arrives and then passed on, so the page still
    // reacts as usual.
    w.evaluate ("window.__failures = []; { const shown = window.playbackFailed;"
                " window.playbackFailed = (info) => { window.__failures.push(JSON.stringify(info)); shown(info); }; } 0");

    // The engine logs the failure it took while handling it, before its notice is delivered.
    struct SecondStationOnFailure : juce::Logger
    {
        SecondStationOnFailure (PlaybackEngine& e, juce::String f, juce::String s) : engine (e), first (std::move (f)), second (std::move (s)) {}
        void logMessage (const juce::String& message) override
        {
            // The second station is posted, not started here, because this runs in the middle of
            // the engine's handling of the failure. Posted now, it is queued ahead of a notice
            // sent later. The exchange lets only the first matching message through.
            if (message.contains ("stream dropped: " + first) && ! posted.exchange (true))
                juce::MessageManager::callAsync ([this] { engine.playNetworkStream (second, "Second FM"); });
        }
        PlaybackEngine& engine;
        const juce::String first, second;
        // Atomic because log messages can come from any thread.
        std::atomic<bool> posted { false };
        // Declared last, so it takes effect once the other members are ready and ends before they
        // are destroyed.
        korvotest::ScopedLogger current { *this };
    };
    const auto first = w.server.url ("/page"), second = w.server.url ("/second");
    {
        SecondStationOnFailure log (w.engine, first, second);
        w.engine.playNetworkStream (first, "First FM");
        // Seeing the second address means the posted call has run. It uses the logger object,
        // which ends with this block.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.engine.radioUrl == second; }, 60000));
    }
    ASSERT_TRUE (w.waitFor ("String(window.__failures.length)", "1"));
    const auto notice = juce::JSON::parse (w.evaluate ("window.__failures[0]").toString());
    EXPECT_EQ (notice["url"].toString(), first);
    EXPECT_EQ (notice["name"].toString(), "First FM");
    EXPECT_EQ (notice["reason"].toString(), juce::String (korvo::station::webPage));
    w.engine.stopNetworkStream();
}

// A directory that answers and then trickles (a few bytes every few seconds) gets the same
// "did not answer" as a silent one, within the fetch's stall limit, and the next search, over a
// slow but steady link with a large answer, lists its stations. The page read "Searching…" for
// the fetch's ten-minute overall limit.
TEST (RadioPage, ATricklingDirectorySaysItDidNotAnswerAndTheNextSearchWorks)
{
    if (! radioPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PageWindow w;
    // Eight bytes at 4 bytes a second take 2 seconds, and the full 4000000 would take over eleven
    // days. The answer therefore begins like a JSON array and never completes while the test runs.
    korvotest::StreamRoute trickle;
    trickle.statusLine = "HTTP/1.1 200 OK";
    trickle.contentType = "application/json";
    trickle.body = juce::MemoryBlock ("[       ", 8);
    trickle.repeatBodyTo = 4000000;
    trickle.bytesPerSecond = 4;
    w.server.setRoute ("/json/stations/search", trickle);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.page->isPageReady(); }, 90000));

    const juce::String state = "document.getElementById('searchState').textContent";
    const juce::String submit = "document.getElementById('searchInput').value = 'any'; document.getElementById('searchForm').requestSubmit(); 0";
    w.evaluate (submit);
    // Seen first to show that the search is under way. The ellipsis is given as UTF-8 bytes and
    // marked as such, because a plain char string is taken as ASCII.
    EXPECT_TRUE (w.waitFor (state, juce::String (juce::CharPointer_UTF8 ("Searching\xe2\x80\xa6"))));
    // The stall limit is 10 s; the rest is room for a loaded machine.
    ASSERT_TRUE (w.waitFor (state, "The station directory did not answer.", 90000)) << w.evaluate (state).toString();
    EXPECT_EQ (w.evaluate ("String(document.querySelectorAll('#results .row').length)").toString(), "0");

    // The next search: about a megabyte of stations at 200 KB/s.
    juce::Array<juce::var> list;
    // A hundred homepages of over 9000 characters give more than 900000 bytes. At 200000 bytes a
    // second that takes at least 4.5 seconds of steady arrival, which must not be mistaken for a
    // stall.
    for (int i = 0; i < 100; ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", "Station " + juce::String (i));
        o->setProperty ("url_resolved", w.server.url ("/s/" + juce::String (i)));
        o->setProperty ("homepage", "http://example.com/" + juce::String::repeatedString ("p", 9000));
        list.add (juce::var (o));
    }
    auto steady = korvotest::jsonRoute (juce::JSON::toString (juce::var (list), true));
    // Guards the test itself: with a smaller answer the slow link would no longer be tried.
    ASSERT_GT (steady.body.getSize(), (size_t) 900000);
    steady.bytesPerSecond = 200000;
    w.server.setRoute ("/json/stations/search", steady);
    w.evaluate (submit);
    ASSERT_TRUE (w.waitFor ("String(document.querySelectorAll('#results .row').length)", "100", 90000)) << w.evaluate (state).toString();
    EXPECT_EQ (w.evaluate ("document.querySelectorAll('#results .name')[99].textContent").toString(), "Station 99");
    // One request for each submit: the page did not ask again by itself after the first search
    // stalled.
    EXPECT_EQ (w.server.requestCount ("/json/stations/search"), 2);
}

// The page's process going away (the web helper gone, as when it is missing or fails) leaves
// the page a blank white area; the page says so instead and brings the page back when asked.
// It stayed blank, with nothing to tell the user why.
TEST (RadioPage, APageWithoutItsWebProcessSaysSoAndComesBack)
{
    if (! radioPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PageWindow w;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.page->isPageReady() && w.page->getWebView()->hasPageView(); }, 90000));
    EXPECT_TRUE (w.page->getUnavailableText().isEmpty());
    EXPECT_FALSE (w.page->getTryAgainButton().isVisible());

    const auto helper = w.page->getWebView()->getHelperProcessId();
    // Must hold before the kill below: to kill(), 0 means the whole process group and -1 every
    // process it may signal, the test included.
    ASSERT_GT (helper, 0);
    ::kill (helper, SIGKILL);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.page->getUnavailableText().isNotEmpty(); }, 30000));
    EXPECT_TRUE (w.page->getUnavailableText().startsWith (juce::translate ("RadioPageUnavailable")));
    EXPECT_FALSE (w.page->getWebView()->isVisible());
    // isShowing() also needs all its parents visible, so the user can really reach the button.
    EXPECT_TRUE (w.page->getTryAgainButton().isShowing());
    // The message is painted where the page was.
    const auto shot = w.page->createComponentSnapshot (w.page->getLocalBounds());
    // Counts pixels darker than half brightness. A blank white area gives 0, while a line of text
    // gives well over the 100 asked for.
    int dark = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            dark += shot.getPixelAt (x, y).getBrightness() < 0.5f ? 1 : 0;
    EXPECT_GT (dark, 100) << "nothing drawn over the white page area";

    // The click is delivered through the message loop, so its effect shows only while the wait
    // below runs.
    w.page->getTryAgainButton().triggerClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.page->getWebView()->hasPageView(); }, 90000));
    EXPECT_TRUE (w.page->getUnavailableText().isEmpty());
    EXPECT_TRUE (w.page->getWebView()->isVisible());
    EXPECT_FALSE (w.page->getTryAgainButton().isVisible());
    // A different process id shows that a new helper was started, and the script after it shows
    // that the page in it really runs.
    EXPECT_NE (w.page->getWebView()->getHelperProcessId(), helper);
    EXPECT_TRUE (w.waitFor ("String(1 + 1)", "2"));
}

// Each text against what is really behind it (its own and its ancestors' backgrounds over the
// white backdrop), a station row and the playing state included.
TEST (RadioPage, TextsAndControlsReadAgainstWhatIsBehindThem)
{
    if (! radioPageHasDisplay())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PageWindow w;
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", "Harbour FM");
    o->setProperty ("url_resolved", w.server.url ("/s/0"));
    o->setProperty ("tags", "jazz");
    o->setProperty ("countrycode", "NO");
    o->setProperty ("bitrate", 128);
    w.server.setRoute ("/json/stations/search", korvotest::jsonRoute (juce::JSON::toString (juce::var (juce::Array<juce::var> { juce::var (o) }))));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return w.page->isPageReady(); }, 90000));
    w.evaluate ("document.getElementById('searchInput').value = 'any'; document.getElementById('searchForm').requestSubmit(); 0");
    ASSERT_TRUE (w.waitFor ("String(document.querySelectorAll('#results .row').length)", "1"));
    // The states that only show now and then: a notice, an enabled Stop, a starred station.
    w.evaluate ("const n = document.getElementById('notice'); n.hidden = false; n.textContent = 'Directory unreachable';"
                "document.getElementById('stopBtn').disabled = false;"
                "const star = document.querySelector('#results .star'); const on = star.cloneNode (true);"
                "on.id = 'starOn'; on.classList.add ('on'); star.after (on); 0");

    // behindIsParent is for colours that form the element's own edge or fill, such as the input's
    // border and the dot: they are judged against what surrounds the element. Text is judged
    // against its own element's background.
    struct Case { const char* selector; const char* property; bool behindIsParent; double minimum; };
    const Case cases[] = {
        { "h1", "color", false, 3.0 },
        { "#nowName", "color", false, 4.5 },
        { "#nowDetail", "color", false, 4.5 },
        { "#stopBtn", "color", false, 4.5 },
        { "#notice", "color", false, 4.5 },
        { ".tab.active", "color", false, 4.5 },
        { ".tab:not(.active)", "color", false, 4.5 },
        { "#searchBtn", "color", false, 4.5 },
        { "#searchState", "color", false, 4.5 },
        { "#searchInput", "border-top-color", true, 3.0 },
        { "#results .name", "color", false, 4.5 },
        { "#results .sub", "color", false, 4.5 },
        { "#results .icon", "color", false, 4.5 },
        { "#results .star", "color", false, 3.0 },
        { "#starOn", "color", false, 3.0 },
        { "#now .now-dot", "background-color", true, 3.0 },
    };
    // Starts at 21, the highest ratio there is (black on white), so the first measured case
    // replaces it or equals it.
    double worst = 21.0;
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.selector);
        // Answers with the measured colour first and then the backgrounds from the nearest element
        // out to the root, joined by "|". A selector that matches nothing gives "missing" instead
        // of a script error.
        const auto text = w.evaluate (juce::String ("(() => { const e = document.querySelector('") + c.selector + "');"
                                      " if (!e) return 'missing'; const out = [getComputedStyle(e).getPropertyValue('" + c.property + "')];"
                                      " for (let n = " + (c.behindIsParent ? "e.parentElement" : "e") + "; n; n = n.parentElement)"
                                      " out.push(getComputedStyle(n).backgroundColor); return out.join('|'); })()")
                              .toString();
        ASSERT_NE (text, "missing");
        auto layers = juce::StringArray::fromTokens (text, "|", {});
        ASSERT_GE (layers.size(), 2);
        const auto ink = korvotest::parseCssColour (layers[0]);
        auto behind = juce::Colours::white; // the page's opaque backdrop
        // Paints from the outermost background inwards, so a translucent layer mixes with what
        // lies under it. With ink, own and parent backgrounds as layers 0, 1 and 2, it lays 2 over
        // white and then 1 over that; 0 is the ink and is left out.
        for (int i = layers.size() - 1; i >= 1; --i)
            behind = behind.overlaidWith (korvotest::parseCssColour (layers[i]));
        // The ink is laid over the background first, because a translucent text colour is seen
        // mixed with what is behind it.
        const double ratio = korvotest::contrastRatio (behind.overlaidWith (ink), behind);
        worst = std::min (worst, ratio);
        EXPECT_GE (ratio, c.minimum) << layers.joinIntoString (" over ");
    }
    std::printf ("[contrast] radio page: worst %.2f:1\n", worst);
}
} // namespace radiotest
