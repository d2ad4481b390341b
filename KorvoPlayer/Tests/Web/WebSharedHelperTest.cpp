// Pages of the player's own in one web helper, with the real helper under a display: each keeps
// its natives, scripts, answers and visibility; one closing leaves the others working; a crash of the web
// process they share reaches each of them, and each comes back; the helper leaves with the last
// page. A page not marked as the player's keeps a helper of its own through all of it.
#include "Support/TestUtil.h"
#include "WebTestSupport.h"
#include "PageProcesses.h"

#include <csignal>
#include <sys/types.h>

namespace W = WebViewPageSetup;
using korvo::WebBrowserComponent;

namespace
{
// One page: a view of the test page with natives of its own, and what reached them.
struct SharedPage
{
    juce::String name;
    std::unique_ptr<WebBrowserComponent> view;
    std::atomic<int> ready { 0 };
    juce::StringArray whoCalled; // names the "whoami" native was asked by
    juce::var report;
    std::vector<WebBrowserComponent::NativeFunctionCompletion> held;
    juce::StringArray ended;
};

struct SharedPagesRig
{
    std::unique_ptr<juce::Component> content = std::make_unique<juce::Component>();
    std::unique_ptr<juce::DocumentWindow> window;
    std::vector<std::unique_ptr<SharedPage>> pages;

    SharedPagesRig()
    {
        window = std::make_unique<juce::DocumentWindow> ("Shared pages", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        content->setSize (1200, 500);
        window->setContentNonOwned (content.get(), true);
        window->centreWithSize (1200, 500);
        window->setVisible (true);
    }

    ~SharedPagesRig()
    {
        juce::Array<pid_t> trees;
        for (auto& p : pages)
            if (p->view != nullptr && p->view->getHelperProcessId() > 0)
                trees.addArray (korvotest::helperAndChildren (p->view->getHelperProcessId()));
        pages.clear();
        window.reset();
        EXPECT_TRUE (korvotest::processesGone (trees, 30000)) << "every helper and WebKit process leaves with the pages";
    }

    // A page of the player's own (shared) or not; "only<Name>" is a native of this page alone.
    SharedPage& open (const juce::String& name, bool shared)
    {
        auto page = std::make_unique<SharedPage>();
        auto* p = page.get();
        p->name = name;
        W::DistProviderConfig provider;
        provider.dir = korvotest::testSourceDir().getChildFile ("Web/page");
        W::PageNatives natives;
        natives.onReady = [p] { ++p->ready; };
        auto options = W::withPageNatives (W::makeBaseOptions ("WebViewTest", juce::Colour (0xFF1E1E1E)), natives)
                           .withResourceProvider (W::makeDistProvider (provider))
                           .withNativeFunction ("whoami", [p] (const W::NativeArgs&, W::Completion done)
                                                {
                                                    p->whoCalled.add (p->name);
                                                    done (p->name);
                                                })
                           .withNativeFunction ("only" + name, [] (const W::NativeArgs&, W::Completion done) { done (true); })
                           .withNativeFunction ("echo", [] (const W::NativeArgs& a, W::Completion done) { done (a[0]); })
                           .withNativeFunction ("report", [p] (const W::NativeArgs& a, W::Completion done)
                                                {
                                                    p->report = a[0];
                                                    done (true);
                                                })
                           .withNativeFunction ("hold", [p] (const W::NativeArgs&, W::Completion done) { p->held.push_back (done); });
        if (shared)
            options = options.withSharedHelper();
        p->view = std::make_unique<WebBrowserComponent> (options);
        p->view->onPageProcessEnded = [p] (const juce::String& why) { p->ended.add (why); };
        content->addAndMakeVisible (*p->view);
        pages.push_back (std::move (page));
        layOut();
        p->view->goToURL (WebBrowserComponent::getResourceProviderRoot());
        return *p;
    }

    void close (SharedPage& page)
    {
        page.view.reset();
        layOut();
    }

    void layOut()
    {
        int open = 0;
        for (auto& p : pages)
            open += p->view != nullptr ? 1 : 0;
        int x = 0;
        for (auto& p : pages)
            if (p->view != nullptr)
            {
                p->view->setBounds (x, 0, content->getWidth() / juce::jmax (1, open), content->getHeight());
                x += content->getWidth() / juce::jmax (1, open);
            }
    }

    static bool waitReady (SharedPage& p, int count)
    {
        return korvotest::runMessageLoopUntil ([&] { return p.ready.load() >= count; }, 90000);
    }

    static WebBrowserComponent::EvaluationResult evaluate (SharedPage& p, const juce::String& script)
    {
        std::optional<WebBrowserComponent::EvaluationResult> result;
        p.view->evaluateJavascript (script, [&] (WebBrowserComponent::EvaluationResult r) { result = r; });
        korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        return result.value_or (WebBrowserComponent::EvaluationResult::failure ("no answer in time"));
    }

    // What the page's call of a native settles to, as JSON text, or "error: ..." when refused.
    static juce::String callFromPage (SharedPage& p, const juce::String& native)
    {
        p.report = juce::var();
        evaluate (p, "window.korvo.call(" + juce::JSON::toString (native)
                         + ").then(v => window.korvo.call('report', JSON.stringify(v)), e => window.korvo.call('report', 'error: ' + e)); 0");
        korvotest::runMessageLoopUntil ([&] { return ! p.report.isVoid(); }, 60000);
        return p.report.toString();
    }
};
} // namespace

TEST (WebSharedHelper, PagesInOneHelperKeepTheirOwnNativesScriptsAndAnswers)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    SharedPagesRig rig;
    auto& a = rig.open ("A", true);
    auto& b = rig.open ("B", true);
    auto& c = rig.open ("C", true);
    auto& own = rig.open ("Own", false);
    for (auto* p : { &a, &b, &c, &own })
        ASSERT_TRUE (rig.waitReady (*p, 1)) << p->name.toRawUTF8() << " never called pageReady";

    const auto helper = a.view->getHelperProcessId();
    ASSERT_GT (helper, 0);
    EXPECT_EQ (b.view->getHelperProcessId(), helper);
    EXPECT_EQ (c.view->getHelperProcessId(), helper);
    EXPECT_NE (own.view->getHelperProcessId(), helper) << "a page not marked as the player's shares nothing";
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return korvotest::childProcesses (helper, "WebKitWebProces").size() == 1; }, 20000))
        << "the related pages run in " << korvotest::childProcesses (helper, "WebKitWebProces").size() << " web processes";
    EXPECT_EQ (korvotest::childProcesses (helper, "WebKitNetworkPr").size(), 1u);

    // Each page's call reaches its own natives, and only those.
    const struct
    {
        SharedPage* page;
        const char* native;
        const char* answer; // JSON text, or the start of a refusal
    } calls[] = {
        { &a, "whoami", "\"A\"" },    { &b, "whoami", "\"B\"" },    { &c, "whoami", "\"C\"" },
        { &a, "onlyA", "true" },      { &b, "onlyB", "true" },      { &a, "onlyB", "error: " },
        { &c, "onlyA", "error: " },   { &b, "onlyOwn", "error: " }, { &own, "whoami", "\"Own\"" },
    };
    for (const auto& call : calls)
        EXPECT_TRUE (rig.callFromPage (*call.page, call.native).startsWith (call.answer))
            << call.page->name << " calling " << call.native << ": " << call.page->report.toString();
    EXPECT_EQ (a.whoCalled, juce::StringArray ({ "A" }));
    EXPECT_EQ (b.whoCalled, juce::StringArray ({ "B" }));

    // Scripts run in their own page: what one sets, another does not see.
    for (auto* p : { &a, &b, &c })
        rig.evaluate (*p, "window.mark = " + juce::JSON::toString (p->name) + "; 0");
    for (auto* p : { &a, &b, &c })
    {
        const auto r = rig.evaluate (*p, "window.mark");
        ASSERT_NE (r.getResult(), nullptr) << p->name;
        EXPECT_EQ (r.getResult()->toString(), p->name);
    }

    // Calls held open on two pages are answered, each to its own page, in any order.
    EXPECT_EQ ((int) *rig.evaluate (a, "window.pending = []; for (let i = 0; i < 3; ++i) window.pending.push(window.korvo.call('hold')); 3").getResult(), 3);
    EXPECT_EQ ((int) *rig.evaluate (b, "window.pending = [window.korvo.call('hold')]; 1").getResult(), 1);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return a.held.size() == 3 && b.held.size() == 1; }, 30000));
    b.held[0] ("for B");
    for (int i = 2; i >= 0; --i)
        a.held[(size_t) i] ("for A " + juce::String (i));
    a.report = b.report = juce::var();
    rig.evaluate (a, "Promise.all(window.pending).then(v => window.korvo.call('report', v.join('|'))); 0");
    rig.evaluate (b, "Promise.all(window.pending).then(v => window.korvo.call('report', v.join('|'))); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! a.report.isVoid() && ! b.report.isVoid(); }, 30000));
    EXPECT_EQ (a.report.toString(), "for A 0|for A 1|for A 2");
    EXPECT_EQ (b.report.toString(), "for B");

    // A page taken off the screen is hidden to its own scripts only.
    const auto visibility = [&] (SharedPage& p) { return rig.evaluate (p, "document.visibilityState").getResult()->toString(); };
    a.view->setVisible (false);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return visibility (a) == "hidden"; }, 30000));
    EXPECT_EQ (visibility (b), "visible");
    EXPECT_EQ (visibility (c), "visible");
    a.view->setVisible (true);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return visibility (a) == "visible"; }, 30000));
}

TEST (WebSharedHelper, ClosingOnePageLeavesTheOthersAndTheHelperGoesWithTheLast)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    SharedPagesRig rig;
    auto& a = rig.open ("A", true);
    auto& b = rig.open ("B", true);
    auto& c = rig.open ("C", true);
    for (auto* p : { &a, &b, &c })
        ASSERT_TRUE (rig.waitReady (*p, 1));
    const auto helper = a.view->getHelperProcessId();
    const auto tree = korvotest::helperAndChildren (helper);

    // The first page (the one the others were made related to) goes with a call still held and
    // an evaluation on its way.
    rig.evaluate (a, "window.korvo.call('hold'); 0");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return a.held.size() == 1; }, 30000));
    a.view->evaluateJavascript ("new Promise(() => {})");
    auto lateAnswer = a.held[0];
    rig.close (a);
    lateAnswer ("nobody hears this"); // an answer for a closed page goes nowhere

    for (auto* p : { &b, &c })
    {
        EXPECT_EQ (rig.callFromPage (*p, "whoami"), "\"" + p->name + "\"") << p->name;
        EXPECT_TRUE (p->ended.isEmpty()) << p->name << ": " << p->ended.joinIntoString ("; ");
    }
    EXPECT_TRUE (korvotest::processRuns (helper));

    // A page opened now joins the same helper, though the page it would have been related to is gone.
    auto& d = rig.open ("D", true);
    ASSERT_TRUE (rig.waitReady (d, 1));
    EXPECT_EQ (d.view->getHelperProcessId(), helper);
    EXPECT_EQ (rig.callFromPage (d, "whoami"), "\"D\"");

    rig.close (b);
    rig.close (c);
    EXPECT_EQ (rig.callFromPage (d, "whoami"), "\"D\"");
    EXPECT_TRUE (korvotest::processRuns (helper)) << "a page is still open";

    rig.close (d);
    EXPECT_TRUE (korvotest::processesGone (tree, 30000)) << "the helper and WebKit's processes leave with the last page";

    // The next page of the player's starts a helper of its own again.
    auto& e = rig.open ("E", true);
    ASSERT_TRUE (rig.waitReady (e, 1));
    EXPECT_GT (e.view->getHelperProcessId(), 0);
    EXPECT_NE (e.view->getHelperProcessId(), helper);
}

TEST (WebSharedHelper, ACrashOfTheSharedProcessesReachesEveryPageAndEachComesBack)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    SharedPagesRig rig;
    auto& a = rig.open ("A", true);
    auto& b = rig.open ("B", true);
    auto& c = rig.open ("C", true);
    auto& own = rig.open ("Own", false);
    for (auto* p : { &a, &b, &c, &own })
        ASSERT_TRUE (rig.waitReady (*p, 1));
    const auto helper = a.view->getHelperProcessId();
    std::vector<pid_t> web;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return (web = korvotest::childProcesses (helper, "WebKitWebProces")).size() == 1; }, 20000));

    // 1. The web process the three pages share dies: each hears of it, the page of its own does not.
    ::kill (web[0], SIGKILL);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return a.ended.size() == 1 && b.ended.size() == 1 && c.ended.size() == 1; }, 30000))
        << a.ended.size() << " " << b.ended.size() << " " << c.ended.size();
    for (auto* p : { &a, &b, &c })
    {
        EXPECT_TRUE (p->ended[0].startsWith ("web process")) << p->name << ": " << p->ended[0];
        EXPECT_FALSE (p->view->isPageProcessRunning()) << p->name;
        EXPECT_NE (rig.evaluate (*p, "1").getError(), nullptr) << p->name << ": no page, no result";
    }
    EXPECT_TRUE (own.ended.isEmpty());
    EXPECT_EQ (rig.callFromPage (own, "whoami"), "\"Own\"");

    // Each comes back on its own reload, in the same helper; one left alone stays down meanwhile.
    a.view->reload();
    b.view->reload();
    ASSERT_TRUE (rig.waitReady (a, 2) && rig.waitReady (b, 2));
    EXPECT_EQ (rig.callFromPage (a, "whoami"), "\"A\"");
    EXPECT_EQ (rig.callFromPage (b, "whoami"), "\"B\"");
    EXPECT_FALSE (c.view->isPageProcessRunning());
    c.view->reload();
    ASSERT_TRUE (rig.waitReady (c, 2));
    EXPECT_EQ (rig.callFromPage (c, "whoami"), "\"C\"");
    EXPECT_EQ (c.view->getHelperProcessId(), helper);

    // 2. The helper itself dies: every page it hosted hears of it and comes back in one new helper.
    const auto oldTree = korvotest::helperAndChildren (helper);
    ::kill (helper, SIGKILL);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return a.ended.size() == 2 && b.ended.size() == 2 && c.ended.size() == 2; }, 30000));
    for (auto* p : { &a, &b, &c })
    {
        EXPECT_TRUE (p->ended[1].contains ("signal 9")) << p->name << ": " << p->ended[1];
        EXPECT_EQ (p->view->getHelperProcessId(), -1) << p->name;
    }
    EXPECT_TRUE (korvotest::processesGone (oldTree, 30000)) << "WebKit's processes leave with a killed helper";
    EXPECT_TRUE (own.ended.isEmpty());
    for (auto* p : { &a, &b, &c })
        p->view->reload();
    for (auto* p : { &a, &b, &c })
        ASSERT_TRUE (rig.waitReady (*p, 3)) << p->name;
    const auto newHelper = a.view->getHelperProcessId();
    EXPECT_GT (newHelper, 0);
    EXPECT_NE (newHelper, helper);
    EXPECT_EQ (b.view->getHelperProcessId(), newHelper);
    EXPECT_EQ (c.view->getHelperProcessId(), newHelper);
    for (auto* p : { &a, &b, &c, &own })
        EXPECT_EQ (rig.callFromPage (*p, "whoami"), "\"" + p->name + "\"") << p->name;
}

// Run only as a child of the next test: opens two shared pages, writes the pids of the helper and
// of WebKit's processes under it, then waits to be killed.
TEST (WebSharedHelperChild, DISABLED_HoldsSharedPagesOpen)
{
    const auto out = juce::SystemStats::getEnvironmentVariable ("KORVO_SHARED_CHILD_PIDS", {});
    if (out.isEmpty() || ! korvotest::displayHere())
        GTEST_SKIP();
    SharedPagesRig rig;
    auto& a = rig.open ("A", true);
    auto& b = rig.open ("B", true);
    ASSERT_TRUE (rig.waitReady (a, 1) && rig.waitReady (b, 1));
    const auto helper = a.view->getHelperProcessId();
    korvotest::runMessageLoopUntil ([&] { return korvotest::childProcesses (helper, "WebKitWebProces").size() == 1; }, 30000);
    korvotest::handOverAndHold (out, korvotest::helperAndChildren (helper));
}

TEST (WebSharedHelper, KilledPlayerLeavesNoSharedHelperOrWebKitProcess)
{
    if (! korvotest::displayHere())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";

    const auto killed = korvotest::killPlayerHoldingPages ("WebSharedHelperChild.DISABLED_HoldsSharedPagesOpen", "KORVO_SHARED_CHILD_PIDS");
    ASSERT_TRUE (killed.started) << "the child never opened its pages";
    ASSERT_GE (killed.processes.size(), 3) << "the helper with a web and a network process expected";
    EXPECT_TRUE (killed.allGone) << "processes of a killed player remain";
}
