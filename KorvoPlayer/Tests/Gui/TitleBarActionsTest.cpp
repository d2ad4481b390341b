// What the title bar's gestures reach: missing targets say so, the search hand-over, the store
// account menu that opens once, and the window buttons.

#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "UI/CustomTitleBar.h"
#include "UI/StoreAccountMenu.h"
#include "UI/TitleBarActions.h"

using korvotest::runMessageLoopUntil;

namespace titlebaractionstest
{
// A DISPLAY variable that is unset or set to an empty string both count as no display. Only the
// last test asks, and only for the part that needs a window on the desktop.
bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// A bar with its actions, every seam recorded instead of reaching the screen or the browser.
struct Rig
{
    // The callbacks capture `this`, so a Rig has to stay where it was built. They are made in the
    // constructor's body, when the members they write to already exist.
    Rig()
    {
        bar.setBounds (0, 0, 1728, 48);
        // The window is handed over as a function rather than a pointer: it reads the member at
        // the moment of the call, so a test can change `window` after the actions were built.
        TitleBarActions::Host host { content, [this] { return window; },
                                     [this] (int ms, std::function<void()> f) { delays.push_back ({ ms, std::move (f) }); },
                                     [this] (juce::PopupMenu menu, juce::Component& anchor, std::function<void (int)> done)
                                     {
                                         // The menu is only kept, not shown. The test plays the
                                         // user by calling `done` with an item's result whenever
                                         // it likes.
                                         menus.push_back ({ menu, &anchor, std::move (done) });
                                     },
                                     [this] (const juce::URL& url) { opened.add (url.toString (true)); },
                                     [this] (const juce::String& key) { unavailable.add (key); } };
        actions = std::make_unique<TitleBarActions> (std::move (host));
        actions->attach (bar);
        bar.pointerProbe = [this] { return pointer; };
    }

    struct ShownMenu
    {
        juce::PopupMenu menu;
        juce::Component* anchor;
        std::function<void (int)> done;
    };
    // No time passes in these tests: a delay elapses when the test runs `call`, and `ms` is kept
    // so that the requested wait can be checked.
    struct Delay
    {
        int ms;
        std::function<void()> call;
    };

    juce::Component content;
    CustomTitleBar bar;
    juce::ResizableWindow* window = nullptr;
    // Declared after the content and the bar, so it is destroyed before both of the components it
    // was given.
    std::unique_ptr<TitleBarActions> actions;
    std::vector<Delay> delays;
    std::vector<ShownMenu> menus;
    juce::StringArray opened, unavailable;
    // Far from every rectangle used here, so a test that does not set the pointer has it over
    // neither the search field nor the results.
    juce::Point<int> pointer { -1000, -1000 };
};

// The texts of a menu's items, in order.
juce::StringArray itemTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;
    // The iterator stays on the top level and does not enter submenus. Separators are visited too
    // and add an empty text.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().text);
    return texts;
}

juce::var storeUser (const juce::String& name)
{
    // The object is reference counted and the returned var takes hold of it, so the plain `new`
    // needs no matching delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("displayName", name);
    return juce::var (o);
}

// Each button is pressed twice on one rig: first with its target empty, which must report the
// feature's key, then with the target set, which must be called instead.
TEST (TitleBarActions, ButtonsReachTheirTargetOrSayTheFeatureIsNotAvailable)
{
    struct Case
    {
        const char* what;
        std::function<void (CustomTitleBar&)> press;
        // A pointer to member, so that a row can name the slot it fills without a rig existing
        // yet.
        std::function<void()> TitleBarActions::Targets::* target;
        const char* nameKey;
    };
    const Case cases[] = {
        { "icon", [] (CustomTitleBar& b) { b.onIconClicked(); }, &TitleBarActions::Targets::toggleDailyPick, "DailyPick" },
        { "settings", [] (CustomTitleBar& b) { b.onSettingsClicked(); }, &TitleBarActions::Targets::showSettings, "Settings" },
        { "tools", [] (CustomTitleBar& b) { b.onToolsClicked(); }, &TitleBarActions::Targets::toggleTools, "Tools" },
        { "bell", [] (CustomTitleBar& b) { b.onNotificationsClicked(); }, &TitleBarActions::Targets::toggleNotifications, "Notifications" },
        { "downloads", [] (CustomTitleBar& b) { b.onDownloadsClicked(); }, &TitleBarActions::Targets::toggleDownloads, "Downloads" },
        { "pip", [] (CustomTitleBar& b) { b.onPipClicked(); }, &TitleBarActions::Targets::toggleMiniPlayer, "MiniPlayer" },
        { "wallpaper", [] (CustomTitleBar& b) { b.onWallpaperClicked(); }, &TitleBarActions::Targets::showWallpaperSettings, "Wallpaper" },
        { "remote", [] (CustomTitleBar& b) { b.onRemoteControlClicked(); }, &TitleBarActions::Targets::showRemoteControl, "RemoteControl" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        c.press (rig.bar);
        // Comparing the whole list also catches a second report or one with another key.
        EXPECT_EQ (rig.unavailable, juce::StringArray (c.nameKey));

        int reached = 0;
        // The target is filled in after attach(), so this passes only if the bar's handlers look
        // the target up at each press instead of copying it when attached.
        rig.actions->targets.*c.target = [&reached] { ++reached; };
        // Without this the first press's report would still be listed and the check for an empty
        // list below would fail.
        rig.unavailable.clear();
        c.press (rig.bar);
        EXPECT_EQ (reached, 1);
        EXPECT_TRUE (rig.unavailable.isEmpty());
    }
}

//==================================================================================================
// Search

namespace
{
// The search controller as the bar sees it: a pending query, a focused mark, a popup.
struct FakeSearch
{
    // The callbacks point back at this object, so it must stay alive and in place for as long as
    // the bar's gestures are fired.
    void install (TitleBarActions& actions)
    {
        auto& s = actions.targets.search;
        s.queueSearch = [this] (const juce::String& t) { pending = t; log.add ("queue " + t); };
        // Leaves no trace in the log. That it ran shows only in `pending`, which is why the typing
        // test checks both.
        s.clearPendingQuery = [this] { pending = {}; };
        s.showRecentlyPlayed = [this] { log.add ("recent"); };
        s.performGlobalSearch = [this] (const juce::String& t) { log.add ("search " + t); };
        s.setFocused = [this] (bool f) { focused = f; };
        s.isResultsVisible = [this] { return popupVisible; };
        // Covers x from 300 to 1100 and y from 60 to 560, whether or not the popup is visible; the
        // dismissal cases choose their pointers by these numbers.
        s.resultsScreenBounds = [] { return juce::Rectangle<int> (300, 60, 800, 500); };
        s.hideResults = [this] { log.add ("hide"); popupVisible = false; };
    }
    juce::String pending;
    juce::StringArray log;
    bool focused = false, popupVisible = false;
};
} // namespace

// All the search callbacks are empty here, and calling an empty std::function throws, so each
// gesture has to check first. Unlike the buttons, a missing search is not reported as unavailable.
TEST (TitleBarActions, WithoutASearchControllerTheFieldOnlyTakesText)
{
    Rig rig;
    rig.bar.onSearchTextChanged ("abc");
    rig.bar.onSearchFocused();
    EXPECT_FALSE (rig.bar.isSearchFocused());
    rig.bar.onSearchDismissed();
    EXPECT_FALSE (rig.bar.searchEditor.passNavigationKeys());
    EXPECT_TRUE (rig.unavailable.isEmpty());
}

TEST (TitleBarActions, TypedTextFocusAndDismissalReachTheSearchController)
{
    Rig rig;
    FakeSearch search;
    search.install (*rig.actions);

    // Typing, then clearing: the recent list shows and the cleared query never runs.
    rig.bar.onSearchTextChanged ("abc ");
    // The trailing space is still there: the text is passed on as typed, not trimmed.
    EXPECT_EQ (search.pending, "abc ");
    // Blank text counts as cleared. Were it queued like other text, `pending` would hold the two
    // spaces and the log a second queue entry.
    rig.bar.onSearchTextChanged ("  ");
    EXPECT_TRUE (search.pending.isEmpty());
    EXPECT_EQ (search.log, juce::StringArray ("queue abc ", "recent"));

    struct FocusCase { const char* text; const char* expected; };
    // Blank text leads to the recent list, anything else to a search at once. The last row expects
    // two spaces: one from the fake's "search " and one from the text " mozart", which is not
    // trimmed.
    const FocusCase focusCases[] = { { "", "recent" }, { "  ", "recent" }, { " mozart", "search  mozart" } };
    for (const auto& c : focusCases)
    {
        SCOPED_TRACE (c.text);
        search.log.clear();
        // `false` keeps the editor from announcing the change, so the log holds only what gaining
        // focus caused.
        rig.bar.searchEditor.setText (c.text, false);
        rig.bar.onSearchFocused();
        EXPECT_TRUE (search.focused);
        EXPECT_TRUE (rig.bar.isSearchFocused());
        EXPECT_EQ (search.log, juce::StringArray (c.expected));
        // Put back so that the next round's check of the focus mark cannot pass on what this round
        // left.
        rig.bar.setSearchFocused (false);
    }

    // A focus change caused by a click into the shown results keeps the search open; Escape
    // closes it even with the pointer resting over the field.
    const auto field = rig.bar.searchEditor.getScreenBounds();
    struct DismissCase { const char* what; juce::Point<int> pointer; bool popupVisible; bool closes; };
    // The point (700, 300) lies inside the results' rectangle and (1500, 700) outside it. Rows two
    // and three differ only in whether the popup is visible, so the position alone must not keep
    // the search open.
    const DismissCase dismissCases[] = {
        { "pointer over the field", field.getCentre(), false, true },
        { "into the shown results", { 700, 300 }, true, false },
        { "where hidden results would be", { 700, 300 }, false, true },
        { "elsewhere", { 1500, 700 }, true, true },
    };
    for (const auto& c : dismissCases)
    {
        SCOPED_TRACE (c.what);
        search.log.clear();
        // Both marks are set anew each round, since a case that closes the search clears them for
        // the one after it.
        search.focused = true;
        rig.bar.setSearchFocused (true);
        search.popupVisible = c.popupVisible;
        rig.pointer = c.pointer;
        rig.bar.onSearchDismissed();
        EXPECT_EQ (search.focused, ! c.closes);
        EXPECT_EQ (rig.bar.isSearchFocused(), ! c.closes);
        // Hiding is expected with every close, also in the rows where no popup was visible.
        EXPECT_EQ (search.log.contains ("hide"), c.closes);
    }

    // Arrow keys, Return and Escape go to the results only while they are shown.
    search.popupVisible = true;
    EXPECT_TRUE (rig.bar.searchEditor.passNavigationKeys());
    search.popupVisible = false;
    EXPECT_FALSE (rig.bar.searchEditor.passNavigationKeys());
}

//==================================================================================================
// Store account

namespace
{
struct FakeStore
{
    // An empty token, the default, stands for signed out. The token is read through the member at
    // each call.
    void install (TitleBarActions& actions, const juce::String& signedInToken = {})
    {
        token = signedInToken;
        auto& s = actions.targets.store;
        s.token = [this] { return token; };
        s.user = [] { return storeUser ("Maria"); };
        s.openLogin = [this] { ++logins; };
        // The request stays open until the test calls the stored answer, which lets it come before
        // or after the delay.
        s.fetchPointsBalance = [this] (std::function<void (juce::int64)> answer) { answers.push_back (std::move (answer)); };
        s.logout = [this] { ++logouts; };
        s.showStore = [this] (const juce::String& category) { categories.add (category); };
        s.baseUrl = "https://store.example";
    }
    juce::String token;
    int logins = 0, logouts = 0;
    std::vector<std::function<void (juce::int64)>> answers;
    juce::StringArray categories;
};

// Signed in: a click, and the delay opens the menu.
void openAccountMenu (Rig& rig)
{
    rig.bar.onAccountClicked();
    rig.delays.back().call();
}
} // namespace

TEST (TitleBarActions, SignedOutTheAccountButtonOpensTheLogin)
{
    Rig rig;
    rig.bar.onAccountClicked();
    EXPECT_EQ (rig.unavailable, juce::StringArray ("Account")) << "no store sign-in yet";

    FakeStore store;
    store.install (*rig.actions);
    rig.bar.onAccountClicked();
    EXPECT_EQ (store.logins, 1);
    // With an empty token the click stops at the login: no balance is requested and no menu opens.
    EXPECT_TRUE (store.answers.empty());
    EXPECT_TRUE (rig.menus.empty());
}

// A click starts a balance request and a delay, and the first of the two to finish opens the menu.
// The other must then leave it alone, though a late balance still updates the cache.
TEST (TitleBarActions, TheAccountMenuOpensOnceWhicheverComesFirst)
{
    struct Case
    {
        const char* what;
        bool answerFirst;
        juce::int64 balance;
        juce::int64 cachedAfter;
    };
    // Every row starts with 40 in the cache. An answer of 250 replaces it, while -1 reports a
    // failure and leaves the 40 in place.
    const Case cases[] = {
        { "balance before the delay", true, 250, 250 },
        { "delay before the balance", false, 250, 250 },
        { "a failed balance keeps the cache", true, -1, 40 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Rig rig;
        FakeStore store;
        store.install (*rig.actions, "t");
        // An earlier balance, as cached by a previous menu.
        rig.bar.onAccountClicked();
        // The answer caches 40 and opens the menu; the delay run after it finds nothing left to
        // do.
        store.answers.back() (40);
        rig.delays.back().call();
        // The recorders are emptied so that the counts below start from zero. The cached 40 lives
        // in the actions and stays.
        rig.menus.clear();
        store.answers.clear();
        rig.delays.clear();

        rig.bar.onAccountClicked();
        rig.bar.onAccountClicked(); // a second click while the first is pending
        // Fatal on purpose, like the check after it: the code below indexes the first entry of
        // each list.
        ASSERT_EQ (store.answers.size(), 1u);
        ASSERT_EQ (rig.delays.size(), 1u);
        EXPECT_EQ (rig.delays[0].ms, 1200);
        EXPECT_TRUE (rig.actions->isAccountMenuPending());

        if (c.answerFirst)
        {
            store.answers[0] (c.balance);
            ASSERT_EQ (rig.menus.size(), 1u);
            rig.delays[0].call();
        }
        else
        {
            rig.delays[0].call();
            ASSERT_EQ (rig.menus.size(), 1u);
            store.answers[0] (c.balance);
        }
        EXPECT_EQ (rig.menus.size(), 1u) << "opened once";
        // The wait ends when the menu opens, not when it is answered: `done` has not been called
        // in this test.
        EXPECT_FALSE (rig.actions->isAccountMenuPending());
        EXPECT_EQ (rig.actions->getCachedPoints(), c.cachedAfter);
        EXPECT_EQ (rig.menus[0].anchor, &rig.bar.accountButton);
        const auto texts = itemTexts (rig.menus[0].menu);
        EXPECT_TRUE (texts.contains ("Maria"));
        // With the delay first, the menu was built before the balance came, so the new number
        // cannot be asked of its texts.
        if (c.answerFirst)
            EXPECT_TRUE (texts.joinIntoString ("|").contains (juce::String (c.cachedAfter))) << texts.joinIntoString ("|");
    }
}

TEST (TitleBarActions, AccountMenuAnswers)
{
    struct Case
    {
        int result;
        const char* opened;
        const char* category;
        int logouts;
    };
    // Each row expects one effect and the absence of the others. The final 0 is what a popup menu
    // gives when it is dismissed without a choice, and must do nothing.
    const Case cases[] = {
        { StoreAccountMenu::account, "https://store.example/account", "", 0 },
        { StoreAccountMenu::nowPlayingSkin, "", "npskin", 0 },
        { StoreAccountMenu::wallpaper, "", "wallpaper", 0 },
        { StoreAccountMenu::signOut, "", "", 1 },
        { 0, "", "", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.result);
        Rig rig;
        FakeStore store;
        store.install (*rig.actions, "t");
        openAccountMenu (rig);
        ASSERT_EQ (rig.menus.size(), 1u);
        rig.menus[0].done (c.result);
        // Joining checks number and content together: nothing opened gives an empty text, and two
        // entries would show a comma.
        EXPECT_EQ (rig.opened.joinIntoString (","), c.opened);
        EXPECT_EQ (store.categories.joinIntoString (","), c.category);
        EXPECT_EQ (store.logouts, c.logouts);
        EXPECT_TRUE (rig.unavailable.isEmpty());
    }

    // An answer that arrives after the window has gone changes nothing.
    std::function<void (int)> late;
    // Declared outside the block so that it outlives the rig: its counter can still be read, and a
    // wrongly forwarded sign-out would be counted.
    FakeStore store;
    {
        Rig rig;
        store.install (*rig.actions, "t");
        openAccountMenu (rig);
        // Copied out, because the rig's own list of menus goes with the rig. The answer has to
        // notice by itself that the actions no longer exist.
        late = rig.menus[0].done;
    }
    late (StoreAccountMenu::signOut);
    EXPECT_EQ (store.logouts, 0);
}

//==================================================================================================
// Window buttons

TEST (TitleBarActions, WindowButtonsActOnTheMainWindowOnlyWhenItIsOnScreen)
{
    Rig rig;
    // No window at all: nothing happens.
    rig.bar.onMinimizeClicked();
    rig.bar.onMaximizeClicked();
    rig.bar.onCloseClicked();

    struct Window : juce::DocumentWindow
    {
        // `onDesktop` decides whether the window gets a native window on the screen, which is the
        // difference between the two windows below.
        explicit Window (bool onDesktop) : juce::DocumentWindow ("main", juce::Colours::black, 0, onDesktop)
        {
            setUsingNativeTitleBar (false);
            setTitleBarHeight (0);
        }
        // Only counts, so the window stays usable after a close. The base class's version is a
        // placeholder that asserts.
        void closeButtonPressed() override { ++closes; }
        int closes = 0;
    };

    Window hidden (false);
    hidden.setBounds (50, 50, 1000, 620);
    rig.window = &hidden;
    rig.bar.onMaximizeClicked();
    EXPECT_FALSE (hidden.isFullScreen()) << "a window off the desktop is left alone";
    // Unlike maximise, close is passed on even though the window is not on the desktop.
    rig.bar.onCloseClicked();
    EXPECT_EQ (hidden.closes, 1) << "close goes to the window's own handling";

    // Returns rather than skipping the test, as the checks above need no display and have already
    // counted.
    if (! hasDisplay())
        return;
    Window shown (true);
    shown.setBounds (50, 50, 1000, 620);
    shown.setVisible (true);
    rig.window = &shown;
    rig.bar.onMaximizeClicked();
    EXPECT_TRUE (shown.isFullScreen());
    // The same button toggles: the second click must restore the exact bounds from before the
    // first, not merely leave full screen.
    rig.bar.onMaximizeClicked();
    EXPECT_FALSE (shown.isFullScreen());
    EXPECT_EQ (shown.getBounds(), juce::Rectangle<int> (50, 50, 1000, 620)) << "back where it was";
    rig.bar.onCloseClicked();
    EXPECT_EQ (shown.closes, 1);
}
} // namespace titlebaractionstest
