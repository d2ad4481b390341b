// The page host with the real web helper under a display: a page of our own, served by the
// provider, calls every native; scripts are evaluated; the helper and WebKit's page process are
// killed with calls pending and the page comes back. Every process started here is gone at the end.
#include "Support/TestUtil.h"
#include "WebTestSupport.h"
#include "PageProcesses.h"
#include "Audio/StreamServer.h"
#include "UI/Controls/NotificationManager.h"

#include <cmath>
#include <csignal>
#include <limits>
#include <sys/types.h>

namespace W = WebViewPageSetup;
using korvo::WebBrowserComponent;

namespace
{
// This folder is what the resource provider serves, so the page's script functions that the tests
// call, such as runAll, holdCalls and roundTrips, have to be defined by the files in it.
juce::File pageFolder()
{
    return korvotest::testSourceDir().getChildFile ("Web/page");
}


// juce::Timer calls back on the message thread, so the count rises only while that thread
// dispatches messages. A count that stands still means the loop was blocked.
struct Ticker : juce::Timer
{
    std::atomic<int> ticks { 0 };
    void timerCallback() override { ++ticks; }
};

// One window with the page, its natives and what they were asked to do.
struct PageRig
{
    // Members are destroyed in reverse order, so the temporary folder and the server outlast the
    // environment setting and the window declared after them.
    korvotest::TempDir temp;
    korvotest::StreamServer server;
    std::unique_ptr<korvotest::ScopedEnv> configured;
    W::AudioAccess audio;
    juce::StringArray opened, navigated, played;
    juce::Array<juce::File> revealed;
    // Completions of the page's "hold" calls, kept unanswered. They let a test kill a process
    // while calls are pending and answer them afterwards.
    std::vector<WebBrowserComponent::NativeFunctionCompletion> held;
    // Counts pageReady calls over the rig's whole life and is not reset, so the first load gives 1
    // and each reload that succeeds adds one.
    std::atomic<int> ready { 0 };
    // Void means that no report has come yet; waitReport() waits for this to change.
    juce::var report;
    std::unique_ptr<juce::DocumentWindow> window;
    // Does not own the browser, which is a child of the window's content component and is deleted
    // in the destructor.
    WebBrowserComponent* browser = nullptr;
    juce::StringArray ended;
    double endedAtMs = 0;

    // The order matters: the server runs before its address goes into the environment, routes and
    // folders exist before the page can ask for them, and loading starts last, when every native
    // and callback is in place.
    PageRig()
    {
        EXPECT_TRUE (server.start());
        // The page reaches the loopback fake only as a service the user configured.
        configured = std::make_unique<korvotest::ScopedEnv> ("KORVO_AUDIODB_BASE_URL", server.url (""));
        korvotest::StreamRoute text;
        const juce::String hello = juce::CharPointer_UTF8 ("hello from the loopback fake \xe2\x82\xac");
        // The length has to be in bytes, not characters: the text has 30 characters but 32 bytes,
        // because its last character takes three bytes in UTF-8.
        text.body.append (hello.toRawUTF8(), hello.getNumBytesAsUTF8());
        text.statusLine = "HTTP/1.1 200 OK";
        text.contentType = "text/plain";
        text.sendContentLength = true;
        server.setRoute ("/text", text);
        korvotest::StreamRoute art = text;
        // The first byte, 0x89, cannot begin a UTF-8 character, so this body would not survive
        // being passed on as text. The art check further down compares it as Base64 for that
        // reason.
        art.body = juce::MemoryBlock ("\x89PNG-art", 8);
        server.setRoute ("/art/300x300.png", art);

        temp.file ("library").createDirectory();
        // Each digit equals its own byte offset, so a range answer shows at a glance which bytes
        // were sent: offsets 2 to 5 read "2345".
        temp.file ("library/song.mp3").replaceWithText ("0123456789");
        temp.file ("outside").createDirectory();
        // This folder lies beside the library and is not given to setFolders, so a request for its
        // file tests the refusal.
        temp.file ("outside/secret.mp3").replaceWithText ("secret");
        temp.file ("reveal.txt").replaceWithText ("x");
        audio.setFolders ({ temp.file ("library") });

        // These stand in for the real launchers: nothing is opened on the desktop, and each URL or
        // file is recorded for the test to compare. They capture the rig, so the destructor has to
        // replace them before it goes.
        W::setLaunchers ({ [this] (const juce::URL& u) { opened.add (u.toString (true)); return true; },
                           [this] (const juce::File& f) { revealed.add (f); } });

        W::DistProviderConfig provider;
        provider.dir = pageFolder();
        provider.allowAudio = true;
        provider.audioAccess = [this] (const juce::File& f) { return audio.allows (f); };

        window = std::make_unique<juce::DocumentWindow> ("Page host", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        auto host = std::make_unique<juce::Component>();
        // The plain pointer is taken now because the natives below need it, while ownership stays
        // with the unique_ptr until it passes to the window. The component itself does not move,
        // so the pointer stays valid.
        juce::Component* hostPtr = host.get();

        auto options = W::makeBaseOptions ("WebViewTest", juce::Colour (0xFF1E1E1E));
        W::PageNatives natives;
        natives.onReady = [this] { ++ready; };
        // Reads the member at the time of the call. It has to, because the options are built
        // before the browser exists, when the pointer is still null.
        natives.getBrowser = [this] { return browser; };
        natives.onNavigate = [this] (const juce::String& t) { navigated.add (t); };
        options = W::withPageNatives (options, natives);
        options = W::withPostedNative (options, "playFileByPath", hostPtr, [this] (juce::Component*, const W::NativeArgs& a) { played.add (a[0].toString()); });
        options = W::withOpenUrlNative (options, "toolOpenUrl", W::OpenUrlPolicy::WebOnly);
        options = W::withRevealPathNative (options, "toolRevealPath", nullptr);
        options = W::withPageLogNative (options, "toolLog", "tool:e2e");
        options = W::withPageNotify (options, { [hostPtr] { return hostPtr; }, nullptr });
        options = W::withPageFetch (options, hostPtr);
        options = W::withArtCache (options, hostPtr);
        // "echo" and "report" answer at once, while "hold" only stores its completion, so the
        // page's promise for it stays open until the test calls that completion.
        options = options.withResourceProvider (W::makeDistProvider (provider))
                      .withNativeFunction ("report", [this] (const W::NativeArgs& a, W::Completion done) { report = a[0]; done (true); })
                      .withNativeFunction ("echo", [] (const W::NativeArgs& a, W::Completion done) { done (a[0]); })
                      .withNativeFunction ("hold", [this] (const W::NativeArgs&, W::Completion done) { held.push_back (done); });

        auto view = std::make_unique<WebBrowserComponent> (options);
        browser = view.get();
        // Set before the page is loaded, so that even an early end of a process is recorded. The
        // time is taken inside the callback so that the reported delay does not include the test's
        // own waiting.
        browser->onPageProcessEnded = [this] (const juce::String& why)
        {
            ended.add (why);
            endedAtMs = juce::Time::getMillisecondCounterHiRes();
        };
        host->addAndMakeVisible (*view);
        // A JUCE component does not own its children, so from here on nothing deletes the browser
        // automatically; the destructor does it by hand.
        view.release();
        host->setSize (1024, 700);
        browser->setBounds (host->getLocalBounds());
        hostPtr->setVisible (true);
        // Ownership of the host passes to the window, which deletes it on reset. The second
        // argument makes the window take its size from the content.
        window->setContentOwned (host.release(), true);
        window->centreWithSize (1024, 700);
        window->setVisible (true);
        browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    }

    // The process ids have to be collected first, since they can no longer be asked for once the
    // browser is deleted. Then the browser goes, then the window with its host, and only then can
    // the wait for the processes succeed.
    ~PageRig()
    {
        W::setLaunchers ({});
        const auto helper = browser != nullptr ? browser->getHelperProcessId() : -1;
        // Without a running helper the id is -1 and the list stays empty, which leaves nothing to
        // wait for, as after a test that ended with the helper dead.
        const auto tree = helper > 0 ? korvotest::helperAndChildren (helper) : juce::Array<pid_t>();
        // Deletes the browser that the constructor released into the host. The window deletes only
        // the host itself.
        if (auto* content = window->getContentComponent())
            for (auto* c : content->getChildren())
                delete c;
        browser = nullptr;
        window.reset();
        EXPECT_TRUE (korvotest::processesGone (tree, 30000)) << "the helper and WebKit's processes leave with the page";
    }

    // Compares with "at least", so it returns at once if the count was reached earlier. The result
    // is false if the page has not called pageReady often enough within 90 seconds.
    bool waitReady (int count) { return korvotest::runMessageLoopUntil ([&] { return ready.load() >= count; }, 90000); }

    // Clears the last report; done before the script that reports runs, since the page may
    // report while the loop still waits for the script's own result.
    void armReport() { report = juce::var(); }

    // Returns a void value if nothing arrives in time, so callers check the type of what they get
    // before they read from it. Without armReport() beforehand, it would return the previous
    // report at once.
    juce::var waitReport()
    {
        korvotest::runMessageLoopUntil ([&] { return ! report.isVoid(); }, 90000);
        return report;
    }

    // Makes the asynchronous call look synchronous by running the message loop until the callback
    // has stored its result. Other callbacks, such as natives called by the page, can therefore
    // run before this returns. A timeout comes back as an ordinary failure, so callers handle one
    // kind of error.
    WebBrowserComponent::EvaluationResult evaluate (const juce::String& script, bool awaited = false)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        const auto done = [&] (WebBrowserComponent::EvaluationResult r) { result = r; };
        if (awaited)
            browser->awaitJavascript (script, done);
        else
            browser->evaluateJavascript (script, done);
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        return result.value_or (WebBrowserComponent::EvaluationResult::failure ("no answer in time"));
    }
};
} // namespace

TEST (WebHostEndToEnd, PageCallsEveryNativeAndScriptsAreEvaluated)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    PageRig rig;
    ASSERT_TRUE (rig.waitReady (1)) << "the page never called pageReady";

    // Evaluation results.
    // Awaited ones answer with what a promise settles to; a plain one answers a promise at once
    // with an error (WebKit: "Unsupported result type"), even one that never settles.
    const struct
    {
        const char* script;
        const char* json;   // expected result, or nullptr for an error
        bool awaited = false;
    } evaluations[] = {
        { "1 + 2", "3" },
        { "'a' + 'b'", "\"ab\"" },
        { "({ n: 1, list: [true, null, 'x'] })", "{\"n\": 1, \"list\": [true, null, \"x\"]}" },
        { "undefined", "" },
        { "throw new Error('boom')", nullptr },
        { "this is not javascript", nullptr },
        { "new Promise(function () {})", nullptr },
        { "new Promise(function (ok) { setTimeout(function () { ok({ late: 7 }); }, 300); })", "{\"late\": 7}", true },
        { "1 + 2 // a trailing comment", "3", true },
        { "Promise.reject(new Error('refused'))", nullptr, true },
        { "this is not javascript", nullptr, true },
    };
    for (const auto& e : evaluations)
    {
        const auto r = rig.evaluate (e.script, e.awaited);
        // Errors are expected to carry a message too, not just to be flagged as errors.
        if (e.json == nullptr)
        {
            ASSERT_NE (r.getError(), nullptr) << e.script;
            EXPECT_TRUE (r.getError()->message.isNotEmpty());
            std::printf ("[evaluate] %-36s -> error: %s\n", e.script, r.getError()->message.toRawUTF8());
        }
        else
        {
            ASSERT_NE (r.getResult(), nullptr) << e.script << ": " << (r.getError() ? r.getError()->message : juce::String());
            // A void result has no JSON text to compare, so it is turned into an empty string,
            // which is what the table expects for "undefined".
            EXPECT_EQ (r.getResult()->isVoid() ? juce::String() : korvotest::json (korvotest::canonical (*r.getResult())), korvotest::sameAs (e.json)) << e.script;
            std::printf ("[evaluate] %-36s -> %s\n", e.script, korvotest::json (*r.getResult()).toRawUTF8());
        }
    }

    // Every native, called from the page.
    const auto key = [] (const juce::File& f) { return WebViewAssets::base64UrlEncode (f.getFullPathName()); };
    rig.armReport();
    // JSON::toString quotes and escapes the addresses and the path so that they are valid script
    // literals; the keys are Base64url and need only plain quotes. The script ends in a plain
    // string, so the evaluation answers at once, while the results of the calls arrive later
    // through "report".
    const auto start = rig.evaluate ("runAll(" + juce::JSON::toString (rig.server.url ("/text")) + ", "
                                     + juce::JSON::toString (rig.server.url ("/art/300x300.png")) + ", "
                                     + juce::JSON::toString (rig.temp.file ("reveal.txt").getFullPathName()) + ", \""
                                     + key (rig.temp.file ("library/song.mp3")) + "\", \"" + key (rig.temp.file ("outside/secret.mp3")) + "\"); 'started'");
    ASSERT_NE (start.getResult(), nullptr);
    const auto r = rig.waitReport();
    ASSERT_TRUE (r.isObject()) << "the page did not report";
    std::printf ("[natives] %s\n", korvotest::json (r).substring (0, 4000).toRawUTF8());

    // Objects that came through the parser compare with expectations that went through it too.
    const auto value = [&] (const char* name) { return korvotest::json (korvotest::canonical (r[name]["value"])); };
    using korvotest::sameAs;
    EXPECT_EQ (value ("getAuthState"), sameAs ("{}"));
    EXPECT_EQ (value ("authLogin"), sameAs ("{\"ok\": false}"));
    EXPECT_EQ (value ("authLogout"), sameAs ("{\"ok\": true}"));
    EXPECT_EQ (value ("openStoreLogin"), sameAs ("{\"ok\": false, \"cancelled\": true}"));
    EXPECT_EQ (value ("openExternal"), sameAs ("{\"ok\": true}"));
    EXPECT_EQ (value ("openExternalRefused"), sameAs ("{\"ok\": false}"));
    EXPECT_EQ (value ("setSidebarTextDark"), sameAs ("{\"ok\": false}"));
    // The report holds the text "(undefined)" for the natives expected to return no value. As this
    // is a real string, a missing entry in the report would not match it.
    EXPECT_EQ (value ("navigateTo"), sameAs ("\"(undefined)\""));
    EXPECT_EQ (value ("playFileByPath"), sameAs ("\"(undefined)\""));
    EXPECT_EQ (value ("toolOpenUrl"), sameAs ("true"));
    EXPECT_EQ (value ("toolRevealPath"), sameAs ("true"));
    EXPECT_EQ (value ("toolLog"), sameAs ("true"));
    EXPECT_EQ (value ("pageNotify"), sameAs ("\"(undefined)\""));
    EXPECT_EQ (r["pageFetchUrl"]["value"]["body"].toString(), juce::String (juce::CharPointer_UTF8 ("hello from the loopback fake \xe2\x82\xac")));
    EXPECT_TRUE ((bool) r["pageFetchUrl"]["value"]["ok"]);
    // The same resource fetched as binary comes back as Base64. Decoding it has to give the same
    // text as the fetch above, with its three-byte character intact.
    juce::MemoryOutputStream decoded;
    EXPECT_TRUE (juce::Base64::convertFromBase64 (decoded, r["pageFetchBinary"]["value"]["body"].toString()));
    EXPECT_EQ (decoded.toString(), juce::String (juce::CharPointer_UTF8 ("hello from the loopback fake \xe2\x82\xac")));
    EXPECT_TRUE ((bool) r["artFetchUrl"]["value"]["ok"]);
    EXPECT_EQ (r["artFetchUrl"]["value"]["body"].toString(), juce::Base64::toBase64 ("\x89PNG-art", 8));
    // A call to a name that was never registered has to end in an error that mentions the name,
    // rather than stay unanswered.
    EXPECT_TRUE (r["unknown"]["error"].toString().contains ("noSuchNative")) << korvotest::json (r["unknown"]);

    // Media: streamed from a library folder, in ranges; nothing from outside it.
    EXPECT_EQ ((int) r["mediaWhole"]["status"], 200);
    EXPECT_EQ (r["mediaWhole"]["text"].toString(), "0123456789");
    // Both ends of an HTTP byte range are inclusive, so "bytes 2-5/10" means the four bytes at
    // offsets 2, 3, 4 and 5 of a file of ten.
    EXPECT_EQ ((int) r["mediaRange"]["status"], 206);
    EXPECT_EQ (r["mediaRange"]["text"].toString(), "2345");
    EXPECT_EQ (r["mediaRange"]["contentRange"].toString(), "bytes 2-5/10");
    EXPECT_NE ((int) r["mediaOutside"]["status"], 200);

    // What the natives did on this side.
    korvotest::runMessageLoopUntil ([&] { return rig.navigated.size() == 1 && rig.played.size() == 1; }, 30000);
    // These two handlers may run after the page has its answer, which is why the loop above waits
    // for them. Comparing whole arrays also catches a call that was delivered twice or with
    // another argument.
    EXPECT_EQ (rig.navigated, juce::StringArray ({ "stats" }));
    EXPECT_EQ (rig.played, juce::StringArray ({ "/music/a.flac" }));
    // Two entries only: one from openExternal and one from toolOpenUrl, in the order of the calls.
    // The address behind openExternalRefused must not have reached the launcher.
    EXPECT_EQ (rig.opened, juce::StringArray ({ "https://example.com/page", "https://example.com/tool" }));
    EXPECT_EQ (rig.revealed, juce::Array<juce::File> ({ rig.temp.file ("reveal.txt") }));

    // Round trips, answered in order.
    rig.armReport();
    rig.evaluate ("roundTrips(1000); 0");
    const auto trips = rig.waitReport();
    ASSERT_TRUE (trips["times"].isArray()) << korvotest::json (trips);
    std::vector<double> times;
    for (const auto& t : *trips["times"].getArray())
        times.push_back ((double) t);
    // Stops the test here if an answer is missing, because the fixed indexes below need all 1000
    // entries.
    ASSERT_EQ (times.size(), 1000u);
    std::sort (times.begin(), times.end());
    // With 1000 sorted values, index 500 serves as the median and 990 as the 99th percentile. The
    // figures are only printed; no limit is set on them, since they depend on the machine.
    std::printf ("[round trip] 1000 calls: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n", times[500], times[990], times.back());

    // The page cannot leave its own origin (where the bridge would follow it): navigation away is refused.
    rig.evaluate ("location.href = 'http://127.0.0.1:1/elsewhere'; 0");
    rig.evaluate ("window.open('https://example.com/'); 0");
    // Gives a navigation time to take effect. Without this pause the origin could be read before
    // the page had a chance to leave, and the check would prove nothing.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
    const auto origin = rig.evaluate ("location.protocol + '//' + location.host");
    ASSERT_NE (origin.getResult(), nullptr);
    EXPECT_EQ (origin.getResult()->toString(), "korvo://app");
    // Still one load: the page was not replaced, nor did it leave and come back.
    EXPECT_EQ (rig.ready.load(), 1);

    // refreshPage loads the page again from the provider's root; a promise the old page never
    // settled is answered with an error.
    std::optional<WebBrowserComponent::EvaluationResult> pending;
    // Started before the refresh, so that this promise belongs to the old page and is still open
    // when that page is replaced.
    rig.browser->awaitJavascript ("new Promise(function () {})", [&] (WebBrowserComponent::EvaluationResult r) { pending = r; });
    rig.evaluate ("window.korvo.call('refreshPage'); 0");
    EXPECT_TRUE (rig.waitReady (2));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return pending.has_value(); }, 30000));
    ASSERT_NE (pending->getError(), nullptr);
    std::printf ("[evaluate] awaited promise of a page that went away -> error: %s\n", pending->getError()->message.toRawUTF8());

    const auto shot = juce::SystemStats::getEnvironmentVariable ("KORVO_WEB_SCREENSHOT", {});
    // Runs only when the variable names an output file. The page has just been reloaded, so the
    // calls are made once more before the picture of the whole display is taken.
    if (shot.isNotEmpty())
    {
        rig.armReport();
        rig.evaluate ("runAll(" + juce::JSON::toString (rig.server.url ("/text")) + ", " + juce::JSON::toString (rig.server.url ("/art/300x300.png"))
                      + ", '/nonexistent', '', ''); 0");
        rig.waitReport();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);
        korvotest::runCommand ("import -window root " + shot.quoted());
    }
}

// The player's events reach the page as it sent them: every kind of value, names and texts
// with the characters that end strings and lines in scripts, in their order, also after a
// listener throws and after the page tried to take the dispatcher's name.
TEST (WebHostEndToEnd, EventsReachThePageWholeAndInOrder)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    PageRig rig;
    ASSERT_TRUE (rig.waitReady (1)) << "the page never called pageReady";

    // Holds both kinds of quote, a backslash, control characters, U+2028 (a line separator), a
    // character outside the 16-bit range and a closing script tag, so that wrong quoting anywhere
    // on the way breaks the script or changes the text.
    const juce::String awkward = juce::CharPointer_UTF8 ("a\"b\\c'd\ne\tf\x01g\xe2\x80\xa8h \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 </script>");
    // What JSON.stringify gives for that text: the double quote, the backslash and the control
    // characters are escaped, while U+2028, the single quote and the tag stay as they are.
    const juce::String awkwardJson = juce::CharPointer_UTF8 ("\"a\\\"b\\\\c'd\\ne\\tf\\u0001g\xe2\x80\xa8h \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 </script>\"");
    // The returned var shares ownership of the new object through its reference count, so nothing
    // has to delete it. Properties keep the order in which they are set, which the comparison of
    // JSON texts relies on.
    auto object = [] (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        auto* o = new juce::DynamicObject();
        for (const auto& [name, value] : properties)
            o->setProperty (name, value);
        return juce::var (o);
    };
    // JSON has no infinity or NaN, so both are expected as null. The integer needs more than 32
    // bits, and 48000.0 has to arrive as 48000, the way JavaScript writes it.
    juce::Array<juce::var> numbers { 0.1, 1.0e-9, -2.5, 48000.0, 128, (juce::int64) 1234567890123, 3.4028234663852886e38,
                                     std::numeric_limits<double>::infinity(), std::nan ("") };
    // An undefined property has to arrive as null: JSON.stringify would leave it out if the page
    // saw it as undefined, and "u" would be missing from the text.
    const struct
    {
        juce::String name;
        juce::var payload;
        juce::String seen; // JSON.stringify of the event's detail in the page
    } events[] = {
        { "plain", awkward, awkwardJson },
        { "plain", juce::var (numbers), "[0.1,1e-9,-2.5,48000,128,1234567890123,3.4028234663852886e+38,null,null]" },
        { juce::CharPointer_UTF8 ("odd \"name\" '\xc3\xa9'"), object ({ { "a b", true }, { "c", false }, { "n", juce::var() }, { "u", juce::var::undefined() } }),
          "{\"a b\":true,\"c\":false,\"n\":null,\"u\":null}" },
        { "other", object ({ { "bins", juce::Array<juce::var> { 0.25, 0.5 } }, { "empty", juce::Array<juce::var>() }, { "none", object ({}) } }),
          "{\"bins\":[0.25,0.5],\"empty\":[],\"none\":{}}" },
    };

    // A listener that throws on the first name, and a page script that tries to take the
    // dispatcher's name (the assignment fails quietly outside strict mode).
    juce::String names;
    for (const auto& e : events)
        names << juce::JSON::toString (e.name) << ",";
    // The Set removes the repeated "plain"; otherwise two listeners would record each of those
    // events twice. The throwing listener is added after the recording one, and the events that
    // follow must still arrive.
    const auto installed = rig.evaluate ("window.__got = []; for (const n of new Set([" + names + "])) window.addEventListener(n, (e) => __got.push([e.type, JSON.stringify(e.detail)]));"
                                         " window.addEventListener('plain', () => { throw new Error('a listener fails'); });"
                                         " window.__korvoEvents = null; true");
    ASSERT_NE (installed.getResult(), nullptr);

    std::vector<std::pair<juce::String, juce::var>> batch;
    for (const auto& e : events)
        batch.emplace_back (e.name, e.payload);
    // Four events go as one batch and the last of them is sent again on its own, so the order is
    // checked within a batch and across two separate calls.
    ASSERT_TRUE (rig.browser->emitEventsIfBrowserIsVisible (batch));
    ASSERT_TRUE (rig.browser->emitEventIfBrowserIsVisible (events[3].name, events[3].payload));

    const int expected = (int) std::size (events) + 1;
    // Events have no answer to wait for, so the page is asked repeatedly how many it has recorded.
    // The exact count is checked afterwards, which catches extra ones.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        const auto r = rig.evaluate ("__got.length");
        return r.getResult() != nullptr && (int) *r.getResult() >= expected;
    }, 30000));
    const auto got = rig.evaluate ("JSON.stringify(__got)");
    ASSERT_NE (got.getResult(), nullptr);
    const auto list = juce::JSON::parse (got.getResult()->toString());
    ASSERT_EQ (list.size(), expected);
    for (int i = 0; i < expected; ++i)
    {
        // The fifth event repeats the last row, so index 4 is limited to 3; indexes 0 to 3 stand
        // for themselves.
        const auto& e = events[juce::jmin (i, (int) std::size (events) - 1)];
        EXPECT_EQ (list[i][0].toString(), e.name) << i;
        EXPECT_EQ (list[i][1].toString(), e.seen) << i;
    }
}

// A script of tens of megabytes (a push of a library-sized list) passes through the helper; once
// the page has it, the helper holds that room no longer.
TEST (WebHostEndToEnd, TheHelperGivesBackTheRoomOfALargeScript)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Freed memory held back by the allocator still counts as the process's own, so the
    // measurement below would fail under these builds.
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory in quarantine";
#endif

    PageRig rig;
    ASSERT_TRUE (rig.waitReady (1)) << "the page never called pageReady";
    const auto helper = rig.browser->getHelperProcessId();
    ASSERT_GT (helper, 0);
    // Adds up, in kB, the memory that belongs to the helper alone; pages shared with other
    // processes are left out. A line such as "Private_Dirty:   1234 kB" gives 1234, because
    // getIntValue stops at the first character that is not a digit. An unreadable file gives 0,
    // which the check on "before" catches.
    auto privateKb = [helper]
    {
        const auto lines = juce::StringArray::fromLines (juce::File ("/proc/" + juce::String (helper) + "/smaps_rollup").loadFileAsString());
        int kb = 0;
        for (const auto& line : lines)
            if (line.startsWith ("Private_Clean:") || line.startsWith ("Private_Dirty:"))
                kb += line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
        return kb;
    };
    // One small evaluation first, so that whatever the helper sets up for it is already part of
    // the starting figure.
    ASSERT_NE (rig.evaluate ("1").getResult(), nullptr);
    const int before = privateKb();
    ASSERT_GT (before, 0);

    constexpr int megabytes = 48;
    juce::String script;
    // Reserves the whole size up front instead of growing the string block by block. The extra 64
    // bytes cover the 38 characters of script around the data.
    script.preallocateBytes ((size_t) megabytes * 1024 * 1024 + 64);
    script << "window.__big = '";
    // 16 characters repeated 65536 times make exactly 1 MB, so the number of blocks added is the
    // size in megabytes.
    const juce::String block = juce::String::repeatedString ("0123456789abcdef", 64 * 1024);
    for (int i = 0; i < megabytes; ++i)
        script << block;
    // Keeps only the length in the page, not the string. The answer is therefore small, and its
    // value, 48 * 1024 * 1024 = 50331648, shows that the script arrived whole.
    script << "'.length; window.__big";
    const auto r = rig.evaluate (script);
    ASSERT_NE (r.getResult(), nullptr) << (r.getError() != nullptr ? r.getError()->message : juce::String());
    EXPECT_EQ ((int) *r.getResult(), megabytes * 1024 * 1024);

    int after = privateKb();
    // Each check measures again and stores the figure, so the message below reports the latest
    // one. The margin of 16 MB allows for ordinary growth but is well below the 48 MB that a
    // single kept copy would take.
    const bool givenBack = korvotest::runMessageLoopUntil ([&] { return (after = privateKb()) < before + 16 * 1024; }, 20000);
    EXPECT_TRUE (givenBack) << "the helper holds " << (after - before) / 1024 << " MB more than before the script";
}

TEST (WebHostEndToEnd, KilledHelperAndPageProcessAreReportedAndReloadBringsThePageBack)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    PageRig rig;
    ASSERT_TRUE (rig.waitReady (1));
    Ticker ticker;
    ticker.startTimer (20);

    // Goes through the bridge both ways: 41 is sent to "echo", comes back to the page, and is
    // reported as 42. The script ends in 0 because a promise as its result would be answered with
    // an error.
    const auto echoWorks = [&]
    {
        rig.armReport();
        const auto r = rig.evaluate ("window.korvo.call('echo', 41).then(v => window.korvo.call('report', v + 1)); 0");
        return korvotest::json (rig.waitReport()) == "42";
    };

    // 1. WebKit's page process dies with calls pending.
    EXPECT_EQ ((int) *rig.evaluate ("holdCalls(5)").getResult(), 5);
    // The kill has to wait until all five calls have reached this side, or there would be fewer
    // pending than the test means to have.
    korvotest::runMessageLoopUntil ([&] { return rig.held.size() == 5; }, 30000);
    const auto webProcess = korvotest::webProcessOf (rig.browser->getHelperProcessId());
    ASSERT_GT (webProcess, 0) << "no WebKit page process under the helper";
    const int ticksBefore = ticker.ticks;
    const auto killedAt = juce::Time::getMillisecondCounterHiRes();
    ::kill (webProcess, SIGKILL);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.ended.size() == 1; }, 30000));
    std::printf ("[crash] page process kill -9 reported after %.0f ms: %s\n", rig.endedAtMs - killedAt, rig.ended[0].toRawUTF8());
    EXPECT_TRUE (rig.ended[0].startsWith ("web process"));
    // The state has to agree with the callback: once the end has been reported, the browser no
    // longer claims a running page.
    EXPECT_FALSE (rig.browser->isPageProcessRunning());
    for (auto& done : rig.held)
        done (juce::var ("late")); // answers for a dead page go nowhere
    // Emptied so that the second part can count its own held calls from zero.
    rig.held.clear();

    rig.browser->reload();
    ASSERT_TRUE (rig.waitReady (2)) << "reload did not bring the page back";
    EXPECT_TRUE (echoWorks());

    // 2. The helper itself dies with calls pending.
    rig.evaluate ("holdCalls(3)");
    korvotest::runMessageLoopUntil ([&] { return rig.held.size() == 3; }, 30000);
    // Taken before the kill, because afterwards the browser gives -1 as the helper's id and the
    // children could not be found through it.
    const auto oldTree = korvotest::helperAndChildren (rig.browser->getHelperProcessId());
    const auto killedHelperAt = juce::Time::getMillisecondCounterHiRes();
    ::kill (rig.browser->getHelperProcessId(), SIGKILL);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.ended.size() == 2; }, 30000));
    std::printf ("[crash] helper kill -9 reported after %.0f ms: %s\n", rig.endedAtMs - killedHelperAt, rig.ended[1].toRawUTF8());
    // The reason has to name the signal that ended the helper; SIGKILL is number 9.
    EXPECT_TRUE (rig.ended[1].contains ("signal 9"));
    EXPECT_EQ (rig.browser->getHelperProcessId(), -1);
    EXPECT_TRUE (korvotest::processesGone (oldTree, 30000)) << "WebKit's processes leave with a killed helper";
    const auto evaluation = rig.evaluate ("1");
    EXPECT_NE (evaluation.getError(), nullptr) << "no page, no result";
    for (auto& done : rig.held)
        done (juce::var ("late"));
    rig.held.clear();

    // The helper is gone this time, so the reload has to bring up a new one as well as the page,
    // which makes this the third pageReady.
    rig.browser->reload();
    ASSERT_TRUE (rig.waitReady (3));
    EXPECT_TRUE (echoWorks());

    // The message thread kept running throughout.
    EXPECT_GT (ticker.ticks.load(), ticksBefore + 10);
    std::printf ("[crash] timer ticks while the processes died and came back: %d\n", ticker.ticks.load() - ticksBefore);
}

// Run only as a child of the next test: opens the page, writes the pids it started, then waits to be killed.
TEST (WebHostChild, DISABLED_HoldsAPageOpen)
{
    // Without this variable the test skips itself, so running the disabled tests by hand does not
    // leave it waiting. GoogleTest passes over the DISABLED_ prefix unless told otherwise.
    const auto out = juce::SystemStats::getEnvironmentVariable ("KORVO_WEB_CHILD_PIDS", {});
    if (out.isEmpty() || ! korvotest::displayHere())
        GTEST_SKIP();
    PageRig rig;
    ASSERT_TRUE (rig.waitReady (1));
    // The list handed over next has to include WebKit's page process, so it is taken only once
    // that process can be found under the helper.
    korvotest::runMessageLoopUntil ([&] { return korvotest::webProcessOf (rig.browser->getHelperProcessId()) > 0; }, 30000);
    korvotest::handOverAndHold (out, korvotest::helperAndChildren (rig.browser->getHelperProcessId()));
}

TEST (WebHostEndToEnd, KilledPlayerLeavesNoHelperOrWebKitProcess)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    // The test is found by its full name and switched on by the variable, both given as text.
    // Renaming either one there without changing it here shows up only at run time.
    const auto killed = korvotest::killPlayerHoldingPages ("WebHostChild.DISABLED_HoldsAPageOpen", "KORVO_WEB_CHILD_PIDS");
    ASSERT_TRUE (killed.started) << "the child never opened its page";
    ASSERT_GE (killed.processes.size(), 2) << "helper and at least one WebKit process expected";
    // A process killed with SIGKILL runs no destructors, so the cleanup in PageRig plays no part
    // here: the helper and WebKit's processes have to leave without the player's help.
    EXPECT_TRUE (killed.allGone) << "processes of a killed player remain";
    std::printf ("[crash] player kill -9: %d helper/WebKit processes, all gone\n", killed.processes.size());
}
