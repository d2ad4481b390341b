#include "WebTestSupport.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Theme/Theme.h"
#include "Utils/SharedSettings.h"

namespace W = WebViewPageSetup;
using korvotest::callNative;
using korvotest::CapturingLogger;
using korvotest::json;

namespace
{
// Hooks, launchers and the sidebar palette are process-wide: each test starts without hooks.
class WebNatives : public ::testing::Test
{
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        W::setStoreAuthHooks ({});
        W::setSidebarInkHooks ({});
        W::setLaunchers ({});
        W::setNowPlayingHostBackground (std::nullopt);
    }

    // A store account as the store's account manager would keep it.
    struct Account
    {
        juce::String token;
        juce::var user;
        int setCalls = 0, logoutCalls = 0, loginCalls = 0;
        bool loginResult = false;

        W::StoreAuthHooks hooks()
        {
            W::StoreAuthHooks h;
            h.getAuth = [this]
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("loggedIn", token.isNotEmpty());
                o->setProperty ("user", token.isNotEmpty() ? user : juce::var());
                o->setProperty ("token", token);
                return juce::var (o);
            };
            h.setAuth = [this] (const juce::String& t, const juce::var& u)
            {
                ++setCalls;
                token = t;
                user = u;
            };
            h.logout = [this] { ++logoutCalls; token.clear(); };
            h.login = [this] (std::function<void (bool)> done)
            {
                ++loginCalls;
                juce::MessageManager::callAsync ([done, r = loginResult] { done (r); });
            };
            return h;
        }
    };

    static juce::var loginArg (const juce::String& token)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("token", token);
        o->setProperty ("user", "ann");
        return juce::var (o);
    }

    static juce::var urlArg (const juce::String& url)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("url", url);
        return juce::var (o);
    }
};
} // namespace

TEST_F (WebNatives, BaseOptionsCarryTheSixNatives)
{
    const auto options = W::makeBaseOptions ("WebViewStats", juce::Colour (0x801E1E1E));
    EXPECT_TRUE (options.getNativeIntegrationEnabled());
    EXPECT_TRUE (options.getKeepPageLoadedWhenBrowserIsHidden());
    EXPECT_EQ (options.getBackgroundColour().getARGB(), 0xFF1E1E1Eu);
    for (const auto* name : { "getAuthState", "authLogin", "authLogout", "openStoreLogin", "openExternal", "setSidebarTextDark" })
        EXPECT_EQ (options.getNativeFunctions().count (name), 1u) << name;
}

TEST_F (WebNatives, WithoutStoreHooksNothingPretendsToSucceed)
{
    const auto store = W::makeBaseOptions (W::storePageLogName, juce::Colours::black);
    EXPECT_EQ (json (callNative (store, "getAuthState", {}).value), "{}");
    // A token nobody stores is not a login.
    EXPECT_EQ (json (callNative (store, "authLogin", { loginArg ("t0k") }).value), "{\"ok\": false}");
    EXPECT_EQ (json (callNative (store, "authLogout", {}).value), "{\"ok\": true}");
    EXPECT_EQ (json (callNative (store, "openStoreLogin", {}).value), "{\"ok\": false, \"cancelled\": true}");
}

TEST_F (WebNatives, AccountStateAndLoginFollowTheHooksAndThePage)
{
    Account account;
    W::setStoreAuthHooks (account.hooks());
    const auto store = W::makeBaseOptions (W::storePageLogName, juce::Colours::black);
    const auto tool = W::makeBaseOptions ("webview-profiles/sometool", juce::Colours::black);

    // Only the store's own pages may log in.
    EXPECT_EQ (json (callNative (tool, "authLogin", { loginArg ("t0k") }).value), "{\"ok\": false}");
    EXPECT_EQ (json (callNative (store, "authLogin", { loginArg ("") }).value), "{\"ok\": false}");
    EXPECT_EQ (json (callNative (store, "authLogin", { "not an object" }).value), "{\"ok\": false}");
    EXPECT_EQ (account.setCalls, 0);
    EXPECT_EQ (json (callNative (store, "authLogin", { loginArg ("t0k") }).value), "{\"ok\": true}");
    EXPECT_EQ (account.setCalls, 1);

    // The token goes to the store's pages only.
    const auto toolState = callNative (tool, "getAuthState", {}).value;
    EXPECT_TRUE ((bool) toolState["loggedIn"]);
    EXPECT_EQ (toolState["user"].toString(), "ann");
    EXPECT_FALSE (toolState.hasProperty ("token"));
    EXPECT_EQ (callNative (store, "getAuthState", {}).value["token"].toString(), "t0k");

    // Already logged in: no window.
    EXPECT_EQ (json (callNative (store, "openStoreLogin", {}).value), "{\"ok\": true}");
    EXPECT_EQ (account.loginCalls, 0);

    EXPECT_EQ (json (callNative (store, "authLogout", {}).value), "{\"ok\": true}");
    EXPECT_EQ (account.logoutCalls, 1);
    account.loginResult = false;
    EXPECT_EQ (json (callNative (store, "openStoreLogin", {}).value), "{\"ok\": false, \"cancelled\": true}");
    account.loginResult = true;
    EXPECT_EQ (json (callNative (store, "openStoreLogin", {}).value), "{\"ok\": true}");
    EXPECT_EQ (account.loginCalls, 2);
}

TEST_F (WebNatives, OpenExternalOpensOnlyWebAddresses)
{
    juce::StringArray opened;
    W::setLaunchers ({ [&] (const juce::URL& u) { opened.add (u.toString (true)); return true; }, nullptr });
    const auto options = W::makeBaseOptions ("WebViewHome", juce::Colours::black);

    const struct
    {
        juce::var arg;
        bool ok;
    } cases[] = {
        { urlArg ("https://example.com/a"), true },
        { urlArg ("http://example.com/b"), true },
        { urlArg ("HTTPS://example.com/"), false },
        { urlArg ("file:///etc/passwd"), false },
        { urlArg ("javascript:alert(1)"), false },
        { "https://example.com/bare-text", false },
        { juce::var(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ ((bool) callNative (options, "openExternal", { c.arg }).value["ok"], c.ok) << json (c.arg);
    EXPECT_EQ (opened, juce::StringArray ({ "https://example.com/a", "http://example.com/b" }));
}

TEST_F (WebNatives, StoreBaseUrlFromTheEnvironmentWhenItIsAWebAddress)
{
    const struct
    {
        const char* value;
        bool used;
    } cases[] = { { "HTTPS://Store.Test/base/ ", true }, { "http://127.0.0.1:9/", true }, { "ftp://store.test", false }, { "", false } };
    const auto builtIn = [] { ::unsetenv ("KORVO_STORE_BASE_URL"); return W::storeBaseUrl(); }();
    EXPECT_TRUE (builtIn.startsWith ("https://"));
    for (const auto& c : cases)
    {
        ::setenv ("KORVO_STORE_BASE_URL", c.value, 1);
        EXPECT_EQ (W::storeBaseUrl(), c.used ? juce::String (c.value) : builtIn) << c.value;
    }
    ::unsetenv ("KORVO_STORE_BASE_URL");
}

TEST_F (WebNatives, SidebarTextDarkFromBoolsAndColours)
{
    EXPECT_EQ (json (W::setSidebarTextDark ({ true })), "{\"ok\": false}") << "no hooks";

    bool shownDark = false;
    W::setSidebarInkHooks ({ [&] (bool d) { shownDark = d; return true; }, [&] { return shownDark; }, nullptr });
    const struct
    {
        juce::var arg;
        bool hasArg;
        const char* expected;
    } cases[] = {
        { true, true, "{\"ok\": true, \"dark\": true}" },
        { false, true, "{\"ok\": true, \"dark\": false}" },
        { "rgb(200, 200, 200)", true, "{\"ok\": true, \"dark\": true}" },
        { "rgb(128, 128, 128)", true, "{\"ok\": true, \"dark\": false}" },
        { "#ffffff00", true, "{\"ok\": true, \"dark\": true}" }, // alpha not looked at
        { "not a colour", true, "{\"ok\": true, \"dark\": false}" },
        { "   ", true, "{\"ok\": false, \"dark\": false}" },
        { 42, true, "{\"ok\": false, \"dark\": false}" },
        { juce::var(), false, "{\"ok\": false, \"dark\": false}" },
    };
    for (const auto& c : cases)
    {
        const auto reply = W::setSidebarTextDark (c.hasArg ? juce::Array<juce::var> { c.arg } : juce::Array<juce::var>());
        EXPECT_EQ (json (reply), juce::String (c.expected)) << json (c.arg);
    }
}

TEST_F (WebNatives, SidebarPaletteWithoutHooks)
{
    const auto palette = [] { return juce::Array<juce::uint32> { Theme::Colours::sidebarText.getARGB(), Theme::Colours::sidebarHoverBg.getARGB(), Theme::Colours::sidebarSeparator.getARGB() }; };
    const juce::Array<juce::uint32> darkInk { 0xE6000000, 0x14000000, 0x40000000 }, lightInk { 0xFFFFFFFF, 0x1AFFFFFF, 0xB3FFFFFF };

    W::setSidebarInkDark (true);
    EXPECT_EQ (palette(), darkInk);
    W::clearNowPlayingHostBackground();
    EXPECT_EQ (palette(), lightInk);

    const struct
    {
        std::optional<juce::uint32> background;
        bool nowPlaying;
        bool dark;
    } cases[] = {
        { 0xFFC8C8C8, true, true },
        { 0x00C8C8C8, true, false }, // light but fully transparent
        { 0xFF808080, true, false },
        { std::nullopt, true, false },
        { 0xFFC8C8C8, false, false },
    };
    for (const auto& c : cases)
    {
        W::setNowPlayingHostBackground (c.background);
        W::syncSidebarInkForView (c.nowPlaying);
        EXPECT_EQ (palette(), c.dark ? darkInk : lightInk);
    }

    // With hooks, clearing resyncs through them and leaves the palette alone.
    int resyncs = 0;
    W::setSidebarInkDark (true);
    W::setSidebarInkHooks ({ nullptr, nullptr, [&] { ++resyncs; } });
    W::setNowPlayingHostBackground (0xFFFFFFFF);
    W::clearNowPlayingHostBackground();
    EXPECT_EQ (resyncs, 1);
    EXPECT_FALSE (W::getNowPlayingHostBackground().has_value());
    EXPECT_EQ (palette(), darkInk);
}

TEST_F (WebNatives, PageSettingsOneObjectPerKey)
{
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (json (W::loadPageSettings ("toolSettings.unknown")), "{}");

    W::storePageSetting ("toolSettings.t1", "volume", 0.5);
    W::storePageSetting ("toolSettings.t1", "name", "x");
    W::storePageSetting ("toolSettings.t1", "", 1);
    EXPECT_EQ (json (W::loadPageSettings ("toolSettings.t1")), "{\"volume\": 0.5, \"name\": \"x\"}");
    W::storePageSetting ("toolSettings.t1", "volume", juce::var());
    EXPECT_EQ (json (W::loadPageSettings ("toolSettings.t1")), "{\"name\": \"x\"}");

    for (const auto* damaged : { "{not json", "[1,2]", "\"text\"" })
    {
        settings->setValue ("toolSettings.t2", damaged);
        EXPECT_EQ (json (W::loadPageSettings ("toolSettings.t2")), "{}") << damaged;
    }
    W::storePageSetting ("toolSettings.t2", "a", 1);
    EXPECT_EQ (json (W::loadPageSettings ("toolSettings.t2")), "{\"a\": 1}");
}

TEST_F (WebNatives, PostedNativesAnswerFirstAndRunInOrderWhileTheHostLives)
{
    auto host = std::make_unique<juce::Component>();
    juce::StringArray ran;
    const auto options = W::withPostedNative ({}, "playFileByPath", host.get(),
                                              [&] (juce::Component* c, const W::NativeArgs& args)
                                              {
                                                  EXPECT_EQ (c, host.get());
                                                  ran.add (args[0].toString());
                                              });

    // Both answers come before any handler ran; the handlers then run in call order.
    const auto& fn = options.getNativeFunctions().at ("playFileByPath");
    int answers = 0;
    for (const auto* path : { "/a.flac", "/b.flac" })
    {
        juce::Array<juce::var> args { path };
        fn (args, [&] (juce::var v) { EXPECT_TRUE (v.isVoid()); ++answers; });
        args.set (0, "changed after the call");
    }
    EXPECT_EQ (answers, 2);
    EXPECT_TRUE (ran.isEmpty());
    korvotest::runMessageLoopUntil ([&] { return ran.size() == 2; }, 20000);
    EXPECT_EQ (ran, juce::StringArray ({ "/a.flac", "/b.flac" }));

    // The host closed right after the call: the page still has its answer, nothing runs.
    const auto answer = [&]
    {
        bool answered = false;
        fn ({ "/c.flac" }, [&] (juce::var) { answered = true; });
        host.reset();
        return answered;
    }();
    EXPECT_TRUE (answer);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (ran.size(), 2);
}

TEST_F (WebNatives, LifecycleNatives)
{
    int ready = 0, refreshed = 0;
    juce::StringArray navigated;
    W::PageNatives natives;
    natives.onReady = [&] { ++ready; };
    natives.onRefresh = [&] { ++refreshed; };
    natives.getBrowser = [] { return (korvo::WebBrowserComponent*) nullptr; };
    natives.onNavigate = [&] (const juce::String& t) { navigated.add (t); };
    const auto options = W::withPageNatives ({}, natives);

    EXPECT_TRUE (callNative (options, "pageReady", {}).value.isVoid());
    EXPECT_EQ (ready, 1);
    // No web view: the refresh callback runs, nothing reloads.
    EXPECT_TRUE (callNative (options, "refreshPage", {}).answered);
    EXPECT_EQ (refreshed, 1);
    // No web view: navigation is dropped; without arguments nothing is posted at all.
    EXPECT_TRUE (callNative (options, "navigateTo", { "radio" }).answered);
    EXPECT_TRUE (callNative (options, "navigateTo", {}).answered);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (navigated.isEmpty());

    auto withBrowser = natives;
    korvo::WebBrowserComponent browser; // no page loaded: no page process either
    withBrowser.getBrowser = [&browser] { return &browser; };
    const auto live = W::withPageNatives ({}, withBrowser);
    callNative (live, "navigateTo", { "stats" });
    korvotest::runMessageLoopUntil ([&] { return navigated.size() == 1; }, 20000);
    EXPECT_EQ (navigated, juce::StringArray ({ "stats" }));
}

TEST_F (WebNatives, OpenUrlRevealAndLogNativesAlwaysAnswerTrue)
{
    juce::StringArray opened;
    juce::Array<juce::File> revealed;
    W::setLaunchers ({ [&] (const juce::URL& u) { opened.add (u.toString (true)); return true; },
                       [&] (const juce::File& f) { revealed.add (f); } });

    korvotest::TempDir temp;
    const auto allowed = temp.file ("ok.txt"), refused = temp.file ("no.txt");
    allowed.replaceWithText ("x");
    refused.replaceWithText ("x");

    const juce::String esc = juce::String::charToString ((juce::juce_wchar) 27);
    auto options = W::withOpenUrlNative ({}, "llmOpenUrl", W::OpenUrlPolicy::LocalDevServer);
    options = W::withOpenUrlNative (options, "toolOpenUrl", W::OpenUrlPolicy::WebOnly);
    options = W::withRevealPathNative (options, "toolRevealPath", [&] (const juce::File& f) { return f != refused; });
    options = W::withPageLogNative (options, "toolLog", "tool:abc");

    for (const auto& [name, arg] : std::vector<std::pair<const char*, juce::var>> {
             { "llmOpenUrl", esc + "[36mhttp://localhost:5173/" + esc + "[39m" },
             { "llmOpenUrl", "https://localhost:5173/" },
             { "llmOpenUrl", "http://localhost:5173@evil.example/" },
             { "toolOpenUrl", "mailto:x@y.z" },
             { "toolOpenUrl", "https://example.com/" },
             { "toolRevealPath", allowed.getFullPathName() },
             { "toolRevealPath", refused.getFullPathName() },
             { "toolRevealPath", temp.file ("missing").getFullPathName() },
             { "toolRevealPath", "relative/path" } })
        EXPECT_EQ (json (callNative (options, name, { arg }).value), "true") << name;
    EXPECT_EQ (opened, juce::StringArray ({ "http://localhost:5173/", "https://example.com/" }));
    EXPECT_EQ (revealed, juce::Array<juce::File> ({ allowed }));

    CapturingLogger logger;
    EXPECT_EQ (json (callNative (options, "toolLog", { "only one" }).value), "true");
    EXPECT_EQ (json (callNative (options, "toolLog", { juce::var ("step"), juce::var (3) }).value), "true");
    EXPECT_EQ (json (callNative (options, "toolLog", { "a\r\n[Audio] forged", "b\nc" }).value), "true");
    EXPECT_EQ (logger.get().joinIntoString ("|"), "[tool:abc] step 3|[tool:abc] a\\r\\n[Audio] forged b\\nc");

    // A page's megabytes make one bounded line, each part cut where it is too long.
    const auto huge = juce::String::repeatedString ("y", 5 << 20);
    EXPECT_EQ (json (callNative (options, "toolLog", { huge, huge }).value), "true");
    EXPECT_EQ (logger.get()[2], "[tool:abc] " + juce::String::repeatedString ("y", (int) W::pageLogTagMaxBytes) + " [cut: 64 of 5242880 characters] "
                                    + juce::String::repeatedString ("y", (int) W::pageLogMaxBytes) + " [cut: 8192 of 5242880 characters]");
}

TEST_F (WebNatives, PageNotifyShowsWhenThePageIsNotLookedAt)
{
    const auto before = NotificationManager::getInstance().getRecentMessages().size();
    juce::Component target;
    const auto options = W::withPageNotify ({}, { [&] { return &target; }, nullptr });

    EXPECT_TRUE (callNative (options, "pageNotify", { "", "done", false }).value.isVoid());
    EXPECT_TRUE (callNative (options, "pageNotify", { "Title", "ok" }).answered);
    korvotest::runMessageLoopUntil ([&] { return NotificationManager::getInstance().getRecentMessages().size() >= before + 2; }, 20000);
    const auto history = NotificationManager::getInstance().getRecentMessages();
    ASSERT_GE (history.size(), before + 2);
    const auto& first = history[history.size() - 2];
    const auto& second = history.back();
    EXPECT_FALSE (first.title.isEmpty()) << "an empty title is replaced by the application's name";
    EXPECT_EQ (first.message, "done");
    EXPECT_EQ (first.type, NotificationToast::Style::Error);
    EXPECT_EQ (second.title, "Title");
    EXPECT_EQ (second.type, NotificationToast::Style::Success);
}
