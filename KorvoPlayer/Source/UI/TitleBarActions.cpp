/*
 * Turns the title bar's gestures into calls on the search, the store account and the main window.
 * attach() gives the bar callbacks that look up their target at the moment of the gesture, so
 * targets may be filled in before or after it. Buttons with one plain target go through
 * runOrReport(), while an account click first waits briefly for the points balance before its menu
 * opens. Menus, delays, the browser and the reports are reached through Host functions, which the
 * constructor fills in where the caller left them empty.
 */
#include "UI/TitleBarActions.h"
#include "UI/CustomTitleBar.h"
#include "UI/StoreAccountMenu.h"
#include "UI/WindowGeometry.h"
#include "Platform/FileManagerReveal.h"
#include "UI/Controls/NotificationManager.h"

TitleBarActions::TitleBarActions (Host h) : host (std::move (h))
{
    // h has been moved from, so the checks and defaults work on the member. The other methods then
    // call these four without testing them; mainWindow gets no default and is tested at each use.
    if (! host.callAfterDelay)
        host.callAfterDelay = [] (int ms, std::function<void()> f) { juce::Timer::callAfterDelay (ms, std::move (f)); };
    if (! host.showMenu)
        host.showMenu = [] (juce::PopupMenu menu, juce::Component& anchor, std::function<void (int)> done)
        {
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&anchor), std::move (done));
        };
    if (! host.openInBrowser)
        host.openInBrowser = [] (const juce::URL& url) { FileManagerReveal::openUrl (url); };
    if (! host.reportUnavailable)
    {
        // The report is stored and could be called after the content is destroyed; a captured
        // reference would then dangle, while the SafePointer turns null.
        juce::Component::SafePointer<juce::Component> content (&host.content);
        host.reportUnavailable = [content] (const juce::String& nameKey)
        {
            if (content != nullptr)
                NotificationManager::getInstance().showInAppToast (content.getComponent(), TRANS (nameKey), TRANS ("FeatureNotAvailable"),
                                                                   NotificationToast::Style::Warning, {}, nullptr);
        };
    }
}

void TitleBarActions::attach (CustomTitleBar& b)
{
    bar = &b;
    juce::WeakReference<TitleBarActions> self (this);
    auto bind = [self] (void (TitleBarActions::*action)())
    {
        return [self, action] { if (auto* s = self.get()) (s->*action)(); };
    };
    // Keeps a pointer to the member, not a copy of the function, so a target set after attach()
    // still works. nameKey is held as a bare pointer and must be a literal or live as long as the
    // callbacks.
    auto report = [self] (std::function<void()> Targets::* target, const char* nameKey)
    {
        return [self, target, nameKey] { if (auto* s = self.get()) s->runOrReport (s->targets.*target, nameKey); };
    };

    b.onSearchTextChanged = [self] (const juce::String& text) { if (auto* s = self.get()) s->searchTextChanged (text); };
    b.onSearchFocused = bind (&TitleBarActions::searchFocused);
    b.onSearchDismissed = bind (&TitleBarActions::searchDismissed);
    // True just while the results popup is showing; a missing object, search or visibility
    // callback counts as false.
    b.searchEditor.passNavigationKeys = [self]
    {
        auto* s = self.get();
        return s != nullptr && s->targets.search.exists() && s->targets.search.isResultsVisible && s->targets.search.isResultsVisible();
    };
    b.onIconClicked = report (&Targets::toggleDailyPick, "DailyPick");
    b.onSettingsClicked = report (&Targets::showSettings, "Settings");
    b.onAccountClicked = bind (&TitleBarActions::accountClicked);
    b.onToolsClicked = report (&Targets::toggleTools, "Tools");
    b.onNotificationsClicked = report (&Targets::toggleNotifications, "Notifications");
    b.onDownloadsClicked = report (&Targets::toggleDownloads, "Downloads");
    b.onPipClicked = report (&Targets::toggleMiniPlayer, "MiniPlayer");
    b.onWallpaperClicked = report (&Targets::showWallpaperSettings, "Wallpaper");
    b.onRemoteControlClicked = report (&Targets::showRemoteControl, "RemoteControl");
    b.onMinimizeClicked = bind (&TitleBarActions::minimize);
    b.onMaximizeClicked = bind (&TitleBarActions::toggleFullScreen);
    b.onCloseClicked = bind (&TitleBarActions::close);
}

void TitleBarActions::runOrReport (const std::function<void()>& target, const char* nameKey)
{
    if (target)
        target();
    else
        host.reportUnavailable (nameKey);
}

//==================================================================================================
// Search

void TitleBarActions::searchTextChanged (const juce::String& text)
{
    auto& search = targets.search;
    if (! search.exists())
        return;
    // Blanks alone count as empty, while other text is queued untrimmed: three spaces show the
    // recent list, but a word typed after a space is queued with that space.
    if (text.trim().isEmpty())
    {
        // The emptied field shows the recent list; the cleared query must never run.
        if (search.clearPendingQuery)
            search.clearPendingQuery();
        if (search.showRecentlyPlayed)
            search.showRecentlyPlayed();
        return;
    }
    search.queueSearch (text);
}

void TitleBarActions::searchFocused()
{
    auto& search = targets.search;
    if (! search.exists() || bar == nullptr)
        return;
    if (search.setFocused)
        search.setFocused (true);
    bar->setSearchFocused (true);
    const auto text = bar->searchEditor.getText();
    if (text.trim().isEmpty())
    {
        if (search.showRecentlyPlayed)
            search.showRecentlyPlayed();
    }
    else if (search.performGlobalSearch)
        search.performGlobalSearch (text);
}

void TitleBarActions::searchDismissed()
{
    auto& search = targets.search;
    if (! search.exists() || bar == nullptr)
        return;

    // A click into the results popup is part of the search: it stays open. The bar itself
    // reports no focus loss toward its field, and Escape must close the search even while the
    // pointer rests over the field, so the field's own bounds are not looked at here.
    const auto pointer = bar->pointerProbe ? bar->pointerProbe() : juce::Desktop::getMousePosition();
    const bool popupShown = search.isResultsVisible && search.isResultsVisible();
    // The pointer and the bounds are compared in screen coordinates. Returning here skips the
    // steps below, so the popup is not hidden under the click and the search stays focused.
    if (popupShown && search.resultsScreenBounds && search.resultsScreenBounds().contains (pointer))
        return;

    if (search.setFocused)
        search.setFocused (false);
    bar->setSearchFocused (false);
    if (search.hideResults)
        search.hideResults();
    bar->handSearchFocusBack();
}

//==================================================================================================
// Store account

void TitleBarActions::accountClicked()
{
    auto& store = targets.store;
    // No token callback counts as signed out, like an empty token; both lead to the login instead
    // of the menu.
    const auto token = store.token ? store.token() : juce::String();
    if (token.isEmpty())
    {
        runOrReport (store.openLogin, "Account");
        return;
    }
    if (accountMenuPending)
        return;

    // Set before the fetch, because the answer may come at once: with no fetch callback, answer
    // (-1) runs inside this call and openOnce must already find the flag set. The delayed call
    // then finds it cleared and does nothing, so answer and timer together open one menu.
    accountMenuPending = true;
    juce::WeakReference<TitleBarActions> self (this);
    auto openOnce = [self]
    {
        auto* s = self.get();
        if (s == nullptr || ! s->accountMenuPending)
            return;
        s->accountMenuPending = false;
        s->showStoreAccountMenu();
    };
    auto answer = [self, openOnce] (juce::int64 balance)
    {
        auto* s = self.get();
        if (s == nullptr)
            return;
        // A negative balance means unknown and keeps the last known one: with 120 cached, an
        // answer of -1 still shows 120. An answer that comes after the menu opened is still
        // stored, for the next one.
        if (balance >= 0)
            s->cachedPoints = balance;
        openOnce();
    };
    if (store.fetchPointsBalance)
        store.fetchPointsBalance (answer);
    else
        answer (-1);
    // The menu opens at most this long after the click, with or without a fresh balance.
    host.callAfterDelay (accountMenuDelayMs, openOnce);
}

void TitleBarActions::showStoreAccountMenu()
{
    // The pending flag is already cleared when accountClicked() leads here, so leaving without a
    // menu does not block the next click.
    if (bar == nullptr)
        return;
    const auto user = targets.store.user ? targets.store.user() : juce::var();
    juce::WeakReference<TitleBarActions> self (this);
    host.showMenu (StoreAccountMenu::build (user, cachedPoints), bar->accountButton, [self] (int result)
    {
        if (auto* s = self.get())
            s->handleAccountMenuResult (result);
    });
}

// A menu closed without a choice reports 0, which JUCE keeps free of item ids, so it ends in
// default and does nothing.
void TitleBarActions::handleAccountMenuResult (int result)
{
    auto& store = targets.store;
    switch (result)
    {
        case StoreAccountMenu::account:
            if (store.baseUrl.isEmpty())
                host.reportUnavailable ("Account");
            else
                host.openInBrowser (juce::URL (store.baseUrl + "/account"));
            break;
        case StoreAccountMenu::nowPlayingSkin:
        case StoreAccountMenu::wallpaper:
            if (store.showStore)
                store.showStore (result == StoreAccountMenu::nowPlayingSkin ? "npskin" : "wallpaper");
            else
                host.reportUnavailable (result == StoreAccountMenu::nowPlayingSkin ? "NowPlayingSkin" : "Wallpaper");
            break;
        case StoreAccountMenu::signOut: runOrReport (store.logout, "SignOut"); break;
        default: break;
    }
}

//==================================================================================================
// Window buttons

juce::ResizableWindow* TitleBarActions::desktopWindow() const
{
    auto* window = host.mainWindow ? host.mainWindow() : nullptr;
    if (window == nullptr)
        return nullptr;
    // The window may sit inside another component, so the desktop checks go to its top-level
    // parent, yet the window itself is returned. Without a native peer there is nothing to
    // minimise or maximise, and null makes both buttons do nothing.
    auto* top = window->getTopLevelComponent();
    if (top == nullptr || ! top->isOnDesktop() || top->getPeer() == nullptr)
        return nullptr;
    return window;
}

void TitleBarActions::minimize()
{
    if (auto* window = desktopWindow())
        window->setMinimised (true);
}

void TitleBarActions::toggleFullScreen()
{
    if (auto* window = desktopWindow())
        WindowGeometry::toggleMaximised (*window);
}

void TitleBarActions::close()
{
    auto* window = host.mainWindow ? host.mainWindow() : nullptr;
    // Needs no desktop check. The cast gives null for no window and for one that is not a
    // DocumentWindow, and the click is then ignored; otherwise the window's own
    // closeButtonPressed() decides what closing means.
    if (auto* document = dynamic_cast<juce::DocumentWindow*> (window))
        document->closeButtonPressed();
}
