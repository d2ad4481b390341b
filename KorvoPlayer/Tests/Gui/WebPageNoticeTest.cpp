/*
 * Ends the web process behind a page or window and checks that a notice with a retry button takes
 * the page's place, and that the button brings the page back. The tests run in the same order:
 * open and wait until the page shows known content, kill the process, wait for the notice, click,
 * then wait for that content again. What a page shows is read by running scripts in it through
 * pageSays, while korvotest::runMessageLoopUntil keeps messages flowing, since loading, script
 * answers and the notice arrive through the message loop. The content comes from local sources
 * prepared before the page opens: a silent track, a tool folder, a fake store or a saved chat.
 */
#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Statistics/WebViewStatsComponent.h"
#include "UI/WebViewDSPComponent.h"
#include "UI/Shell/ToolsManager.h"
#include "Web/AudiogramWindow.h"
#include "Web/DemucsWindow.h"
#include "Web/StoreAuthManager.h"
#include "Web/StoreWindow.h"
#include "Web/ToolWindow.h"
#include "Support/StoreFake.h"
#include "UI/DialogManager.h"
#include "Utils/AssetsManager.h"
#include "Web/PageProcesses.h"
#include "AI/AIChatWindow.h"
#include <optional>

namespace webpagenotice
{
// What the page's script answers, as text; empty when it answered nothing within ten seconds.
juce::String pageSays (korvo::WebBrowserComponent& web, const juce::String& script)
{
    // Stays unset until the callback has run, which tells "no answer yet" from "answered".
    std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
    web.evaluateJavascript (script, [&] (auto r) { result = r; });
    // The callback comes through the message loop, so blocking here without running it would wait
    // in vain. Callers poll pageSays inside a wait of their own; a try without an answer uses up
    // to ten seconds of that outer time.
    korvotest::runMessageLoopUntil ([&] { return result.has_value(); }, 10000);
    // getResult() is null when the script failed, for instance because the element it asks for is
    // not in the page yet. That reads as empty text, so a comparison with the expected text is
    // simply false and the caller's poll tries again.
    return result.has_value() && result->getResult() != nullptr ? result->getResult()->toString() : juce::String();
}

class WebPageNotice : public korvotest::PlainMainWindowTest
{
};

// WebKit's page process ends under a page of the real window while another page shows: back on
// the page, the notice stands in its place; Try again loads it anew, showing what it showed.
TEST_F (WebPageNotice, APageWhoseProcessEndedSaysSoAndTryAgainBringsItBackAsItWas)
{
    auto& mc = *main->mc;
    korvotest::closeOfferedWelcomePanel (mc);
    AssetsManager::getInstance().load(); // the pages themselves
    // The file's name is what the now playing row expects as the title, so the track has to be
    // playing before the rows start.
    const auto tracks = korvotest::addSilentTracks (mc.getMusicLibrary(), tmp.file ("music"), { "Quietude" }, 60.0);
    mc.getMusicLibrary().rebuildPlaylistItems();
    mc.playFileAtIndex (tracks, 0);

    // One page to try. The change is run once, before the process ends, while the state is checked
    // before and after; so the state must survive outside the page's own process. Statistics, for
    // example, clicks the button with range 1 and later expects the active button's range to be
    // '1', with no second click.
    struct Row
    {
        const char* what;
        MainView view;
        PageManager::Slot slot;
        // Run once the page is ready: puts it in a state of the user's making.
        const char* change;
        // True once the page shows that state.
        const char* shows;
    };
    const Row rows[] = {
        { "statistics", MainView::Statistics, PageManager::Slot::Statistics,
          "document.querySelector('#ranges button[data-range=\"1\"]').click()",
          "document.querySelector('#ranges button.active').dataset.range === '1'" },
        { "now playing", MainView::NowPlaying, PageManager::Slot::NowPlaying, "",
          "document.getElementById('title').textContent === 'Quietude'" },
        { "dsp", MainView::Dsp, PageManager::Slot::Dsp, "document.querySelector('.card[data-index=\"1\"] .switch-btn').click()",
          "! document.querySelector('.card[data-index=\"1\"]').classList.contains('off')" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto* page = korvotest::showPageOf (mc, row.view, row.slot);
        ASSERT_NE (page, nullptr);
        auto* stats = dynamic_cast<WebViewStatsComponent*> (page);
        auto* nowPlaying = dynamic_cast<NowPlayingPageComponent*> (page);
        auto* dsp = dynamic_cast<WebViewDSPComponent*> (page);
        // The helpers below fall through to dsp when the other two are null, so one of the three
        // casts must have succeeded before they run.
        ASSERT_TRUE (stats != nullptr || nowPlaying != nullptr || dsp != nullptr);
        // Asked for anew at each use instead of being kept, so that the checks go to the browser
        // the page holds at that moment.
        const auto web = [&]
        {
            return stats != nullptr ? stats->getBrowser() : nowPlaying != nullptr ? nowPlaying->getWebView() : dsp->getWebView();
        };
        const auto ready = [&]
        {
            return stats != nullptr ? stats->pageReady : nowPlaying != nullptr ? nowPlaying->isPageReady() : dsp->isPageReady();
        };
        const auto unavailable = [&]
        {
            return stats != nullptr        ? stats->getUnavailableText()
                   : nowPlaying != nullptr ? nowPlaying->getUnavailableText()
                                           : dsp->getUnavailableText();
        };
        // Bound once for the whole row, unlike the browser: it relies on the page keeping the same
        // button through the failure and the reload.
        juce::Button& tryAgain = stats != nullptr        ? stats->getTryAgainButton()
                                 : nowPlaying != nullptr ? nowPlaying->getTryAgainButton()
                                                         : dsp->getTryAgainButton();
        const auto showsState = [&]
        {
            // String() makes the script answer with the text "true" or "false"; a bare boolean
            // would become "1" or "0" in juce::var::toString and not match.
            return korvotest::runMessageLoopUntil ([&] { return pageSays (*web(), "String(" + juce::String (row.shows) + ")") == "true"; }, 60000);
        };

        // The null check comes first because the later conditions use the browser. A browser
        // hidden behind the notice fails isShowing(), so this cannot hold while the notice stands
        // in its place.
        const auto shows = [&] { return web() != nullptr && web()->isShowing() && web()->hasPageView() && ready(); };
        // The player's own pages share WebKit's web process: the kill of an earlier row may have
        // ended this page too, if it had been made by then.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return shows() || tryAgain.isShowing(); }, 90000));
        // The wait above ends on either outcome. With the notice up, the page is loaded anew here,
        // so that the row starts from a working page either way.
        if (tryAgain.isShowing())
            tryAgain.triggerClick();
        ASSERT_TRUE (korvotest::runMessageLoopUntil (shows, 90000));
        // The answer is of no interest, but pageSays also waits until the script has run. Now
        // playing has nothing to run: its state comes from the playing track.
        if (juce::String (row.change).isNotEmpty())
            pageSays (*web(), row.change);
        // The state must be there before the kill, or finding it afterwards would say nothing
        // about the page coming back as it was.
        ASSERT_TRUE (showsState());
        EXPECT_TRUE (unavailable().isEmpty());
        EXPECT_FALSE (tryAgain.isShowing());

        mc.getPageManager()->showPageForView (MainView::Favorites);
        // The kill has to hit a page that is already hidden; the page's return is then what brings
        // the notice into view.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! page->isShowing(); }, 10000));
        const auto helper = web()->getHelperProcessId();
        // The web process is found from the browser's helper process. Its id is kept for the
        // comparison after the reload; one that is not positive means there was no process to end.
        const auto webProcess = korvotest::killWebProcessOf (helper);
        ASSERT_GT (webProcess, 0);
        // The text is awaited while the page is still hidden. The button cannot be used for this,
        // as isShowing() is false for anything on a hidden page.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return unavailable().isNotEmpty(); }, 30000))
            << "the page's process ended and the page said nothing";
        // Only the beginning is compared, which leaves room for details after the translated
        // sentence.
        EXPECT_TRUE (unavailable().startsWith (juce::translate ("WebPageUnavailable"))) << unavailable();

        // Back on the page: the notice and its button show, the dead page does not.
        mc.getPageManager()->showPageForView (row.view);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return tryAgain.isShowing(); }, 10000));
        EXPECT_FALSE (web()->isShowing());

        tryAgain.triggerClick();
        ASSERT_TRUE (korvotest::runMessageLoopUntil (shows, 90000));
        EXPECT_TRUE (unavailable().isEmpty());
        EXPECT_FALSE (tryAgain.isShowing());
        const auto newProcess = korvotest::webProcessOf (web()->getHelperProcessId());
        // Checked besides the inequality below, which a failed lookup giving 0 would also pass.
        EXPECT_GT (newProcess, 0);
        EXPECT_NE (newProcess, webProcess);
        EXPECT_TRUE (showsState()) << "the page came back without what it showed";
    }
}
// The same in the windows of web pages: the tool windows the tools menu opens (the built-in tools
// and one the user added) and the store.
TEST_F (WebPageNotice, AWindowWhosePageProcessEndedSaysSoAndTryAgainBringsThePageBack)
{
    korvotest::StoreFake store;
    store.text ("GET /", "<html><body>shop</body></html>");
    // Set before the store window is opened, so that its address leads to the fake. Being declared
    // after the fake, it is also destroyed before it.
    korvotest::ScopedEnv storeBase ("KORVO_STORE_BASE_URL", juce::String (store.url()));
    auto& mc = *main->mc;
    korvotest::closeOfferedWelcomePanel (mc);
    AssetsManager::getInstance().load();
    auto* tools = mc.getToolsManager();
    // The folder's name is the one given to openToolWindow below, and dist/index.html is its page.
    const auto added = WebViewPageSetup::toolsRoot().getChildFile ("ticker");
    ASSERT_TRUE (added.getChildFile ("dist").createDirectory());
    ASSERT_TRUE (added.getChildFile ("dist/index.html").replaceWithText ("<html><head></head><body>ticker</body></html>"));

    // The view of the window the row opens, its web view and its notice.
    struct Opened
    {
        juce::Component* view = nullptr;
        korvo::WebBrowserComponent* web = nullptr;
        std::function<juce::String()> unavailable;
        juce::Button* tryAgain = nullptr;
    };
    const auto ofNotice = [] (juce::Component* view, korvo::WebBrowserComponent* web, PageUnavailableNotice::View& notice)
    {
        // The callback refers to the notice itself, not to a copy, and the other members are plain
        // pointers: an Opened is good only as long as its window's view lives.
        return Opened { view, web, [&notice] { return notice.getText(); }, &notice.getTryAgainButton() };
    };
    // One window to try. Its open function is polled, so it must bear being called repeatedly; it
    // answers nullopt until both the window and its browser exist.
    struct Row
    {
        const char* what;
        std::function<std::optional<Opened>()> open;
    };
    const Row rows[] = {
        { "audiogram", [&]() -> std::optional<Opened>
          {
              tools->openAudiogramWindow ({});
              auto* w = tools->getAudiogramWindow();
              if (w == nullptr || w->webView == nullptr || w->webView->browser == nullptr)
                  return std::nullopt;
              return ofNotice (w->webView, w->webView->browser.get(), w->webView->unavailable);
          } },
        { "demucs", [&]() -> std::optional<Opened>
          {
              tools->openDemucsWindow ({});
              auto* w = tools->getDemucsWindow();
              if (w == nullptr || w->webView == nullptr || w->webView->browser == nullptr)
                  return std::nullopt;
              return ofNotice (w->webView, w->webView->browser.get(), w->webView->unavailable);
          } },
        { "added tool", [&]() -> std::optional<Opened>
          {
              // Asked again on later polls, this opens the tool only while no tool window exists.
              if (tools->getToolWindow() == nullptr)
                  tools->openToolWindow ("ticker");
              auto* w = tools->getToolWindow();
              if (w == nullptr || w->webView == nullptr || w->webView->getBrowser() == nullptr)
                  return std::nullopt;
              auto* v = w->webView;
              return Opened { v, v->getBrowser(), [v] { return v->getUnavailableText(); }, &v->getTryAgainButton() };
          } },
        { "store", [&]() -> std::optional<Opened>
          {
              auto* dialogs = mc.getDialogManager();
              // As with the added tool, later polls find the window already there and do not ask
              // for another.
              if (dialogs->getStoreWindow() == nullptr)
                  dialogs->showStore ({});
              auto* w = dialogs->getStoreWindow();
              if (w == nullptr || w->getContent() == nullptr || w->getContent()->getBrowser() == nullptr)
                  return std::nullopt;
              auto* v = w->getContent();
              return Opened { v, v->getBrowser(), [v] { return v->getUnavailableText(); }, &v->getTryAgainButton() };
          } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::optional<Opened> opened;
        // The assignment keeps the last answer, so opened holds a value once the wait succeeds.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return (opened = row.open()).has_value(); }, 30000));
        auto& o = *opened;
        const auto loaded = [&]
        {
            return korvotest::runMessageLoopUntil ([&]
                                                   {
                                                       // A complete document may still be blank, so child
                                                       // elements and text length are added up: the added
                                                       // tool's body has 0 elements and the 6 letters of
                                                       // "ticker", giving 6, while an empty body gives 0
                                                       // and counts as not loaded.
                                                       return o.web->isShowing() && o.web->hasPageView()
                                                              && pageSays (*o.web, "String(document.readyState === 'complete' && document.body.childElementCount + document.body.textContent.length > 0)") == "true";
                                                   },
                                                   90000);
        };
        ASSERT_TRUE (loaded());

        const auto webProcess = korvotest::killWebProcessOf (o.web->getHelperProcessId());
        ASSERT_GT (webProcess, 0);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return o.unavailable().isNotEmpty(); }, 30000))
            << "the page's process ended and the window said nothing";
        // The window stays open throughout, so the notice must appear by itself, without the view
        // being left and shown again.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return o.tryAgain->isShowing(); }, 10000));
        EXPECT_FALSE (o.web->isShowing());

        o.tryAgain->triggerClick();
        EXPECT_TRUE (loaded()) << "the page did not come back";
        EXPECT_TRUE (o.unavailable().isEmpty());
        EXPECT_FALSE (o.tryAgain->isShowing());
    }
}
// The store's sign-in window has a failure view of its own: a sign-in page whose process ended
// shows it, and its retry brings the sign-in page back.
TEST_F (WebPageNotice, TheSignInWindowSaysWhenItsPageProcessEndedAndTriesAgain)
{
    korvotest::StoreFake store;
    store.text ("GET /login", "<html><body>sign in</body></html>");
    korvotest::ScopedEnv storeBase ("KORVO_STORE_BASE_URL", juce::String (store.url()));
    auto& account = StoreAuthManager::getInstance();
    account.openLogin ([] (bool) {});
    auto* window = account.getLoginWindow();
    ASSERT_NE (window, nullptr);
    const auto pageShows = [&]
    {
        return korvotest::runMessageLoopUntil ([&]
                                               {
                                                   // The failure view replaces the browser as the
                                                   // window's content, hence the comparison. The path
                                                   // then shows that the page answering is the sign-in
                                                   // page; it is text already and needs no String().
                                                   return window->getContentComponent() == window->getBrowser() && ! window->isShowingError()
                                                          && pageSays (*window->getBrowser(), "location.pathname") == "/login";
                                               },
                                               90000);
    };
    ASSERT_TRUE (pageShows()) << store.describeRequests();

    const auto webProcess = korvotest::killWebProcessOf (window->getBrowser()->getHelperProcessId());
    ASSERT_GT (webProcess, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->isShowingError(); }, 30000))
        << "the sign-in page's process ended and the window said nothing";
    // Looked at only once the error shows, as the button belongs to the failure view.
    ASSERT_NE (window->getRetryButton(), nullptr);
    EXPECT_TRUE (window->getRetryButton()->isShowing());

    window->getRetryButton()->triggerClick();
    EXPECT_TRUE (pageShows()) << "the sign-in page did not come back";
    // The account manager is a singleton that outlives this test, so the window is closed here and
    // not left open for later ones.
    window->closeButtonPressed();
}
// The assistant's chat page whose process ended: the notice stands in its place, and Try again
// brings the chat back with the conversation the player keeps for it.
TEST_F (WebPageNotice, TheAssistantChatWhosePageProcessEndedSaysSoAndTryAgainBringsTheConversationBack)
{
    auto& mc = *main->mc;
    korvotest::closeOfferedWelcomePanel (mc);
    AssetsManager::getInstance().load();
    const auto sessions = AIChatWindow::ChatWebView::getSessionsFile();
    ASSERT_TRUE (sessions.getParentDirectory().createDirectory());
    // Written before the chat window opens, so that the conversation is there for the page's first
    // load. The message's text is what conversationShows looks for.
    ASSERT_TRUE (sessions.replaceWithText (R"([{"id":"s1","title":"Kept","updated":1,"messages":[{"role":"user","content":"Which song was that quiet one?"}]}])"));

    auto* tools = mc.getToolsManager();
    tools->showAIChatWindow();
    ASSERT_NE (tools->getAIChatWindow(), nullptr);
    auto* view = tools->getAIChatWindow()->getChatView();
    ASSERT_NE (view, nullptr);
    const auto conversationShows = [&]
    {
        return korvotest::runMessageLoopUntil ([&]
                                               {
                                                   // Fetched at each try and allowed to be null, so the
                                                   // wait also covers the time before a browser exists.
                                                   auto* web = view->getBrowser();
                                                   return web != nullptr && web->isShowing() && web->hasPageView()
                                                          && pageSays (*web, "String(document.body.textContent.includes('Which song was that quiet one?'))") == "true";
                                               },
                                               90000);
    };
    ASSERT_TRUE (conversationShows());

    const auto webProcess = korvotest::killWebProcessOf (view->getBrowser()->getHelperProcessId());
    ASSERT_GT (webProcess, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return view->getUnavailableText().isNotEmpty(); }, 30000))
        << "the chat page's process ended and the window said nothing";
    EXPECT_TRUE (view->getUnavailableText().startsWith (juce::translate ("WebPageUnavailable"))) << view->getUnavailableText();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return view->getTryAgainButton().isShowing(); }, 10000));
    EXPECT_FALSE (view->getBrowser()->isShowing());

    // Closed long after the page's last beat and shown again: the notice stays, and the page is
    // not loaded anew behind it (Try again does that).
    int hiddenReloads = 0;
    // Counts the reloads asked for while the window is hidden and shown below; the count is read
    // before Try again is clicked.
    view->reloadSink = [&] { ++hiddenReloads; };
    // Puts the view's clock 20 seconds ahead without waiting: a beat at 100000 looked at 500 ms
    // later is seen at 120500, so 20500 ms old. The sum is unsigned and may wrap, as the
    // millisecond counter itself does.
    view->msCounter = [] { return juce::Time::getMillisecondCounter() + 20000u; };
    auto& window = *tools->getAIChatWindow();
    window.hideAfterClose();
    window.show();
    EXPECT_EQ (hiddenReloads, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return view->getTryAgainButton().isShowing(); }, 10000));
    EXPECT_FALSE (view->getBrowser()->isShowing());

    // A prompt the user takes from the store meanwhile waits for the page that comes back.
    mc.getDialogManager()->onPromptFromStore ("Calm", "music", "Play something calm");

    // Clicked only after the prompt was handed over, so the prompt can reach the new page only if
    // it was kept meanwhile.
    view->getTryAgainButton().triggerClick();
    EXPECT_TRUE (conversationShows()) << "the chat came back without its conversation";
    EXPECT_TRUE (view->getUnavailableText().isEmpty());
    EXPECT_FALSE (view->getTryAgainButton().isShowing());
    EXPECT_NE (korvotest::webProcessOf (view->getBrowser()->getHelperProcessId()), webProcess);
    // Has a wait of its own, since the input may be filled later than the conversation appears.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return pageSays (*view->getBrowser(), "document.getElementById('input').value") == "Play something calm"; }, 30000))
        << "the store's prompt went to the page that had gone";
}
} // namespace webpagenotice
