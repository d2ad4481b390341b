// The main window's title bar and what its buttons reach.
#include "UI/Shell/ToolsManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/DialogManager.h"
#include "UI/Search/SearchManager.h"
#include "UI/Shell/SessionManager.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/TitleBarActions.h"
#include "Web/StoreAuthManager.h"
#include "Web/WebViewPageSetup.h"

// Makes the bar and its actions, fills the callbacks the buttons run, and attaches the two at the
// end. dialogManager must exist before this call, because its hooks are written here without a
// null test. setupSearch has to come later, since it writes into the titleBarActions made here.
void MainComponent::setupTitleBar()
{
    titleBar = std::make_unique<CustomTitleBar>();
    // The callbacks below can outlive the window, for instance the one held by the account
    // singleton. A SafePointer turns null when its component is deleted, so they test it first and
    // then the member they need.
    juce::Component::SafePointer<MainComponent> safeThis (this);
    // The host gets a function rather than the window pointer itself, so mainWindow is read at the
    // moment of use and a window set after this call is still found.
    titleBarActions = std::make_unique<TitleBarActions> (TitleBarActions::Host {
        *this, [safeThis]() -> juce::ResizableWindow* { return safeThis != nullptr ? safeThis->mainWindow : nullptr; }, {}, {}, {}, {} });
    titleBarActions->targets.store.baseUrl = WebViewPageSetup::storeBaseUrl();
    titleBar->getAvatar().storeBaseUrl = WebViewPageSetup::storeBaseUrl();
    // setupSearch fills targets.search; until then the field only takes text.
    // The store account: made here, before any page asks for it through the account hooks.
    auto& account = StoreAuthManager::getInstance();
    // On a sign-out the points are forgotten before the bar refreshes, so the refresh does not run
    // while the old balance is still held.
    account.onSessionChanged = [safeThis]
    {
        if (safeThis == nullptr)
            return;
        if (! StoreAuthManager::getInstance().isSignedIn() && safeThis->titleBarActions != nullptr)
            safeThis->titleBarActions->forgetPoints();
        if (safeThis->titleBar != nullptr)
            safeThis->titleBar->refreshAccountState();
    };
    auto& store = titleBarActions->targets.store;
    // Token and user are asked for at each call and not stored here, so a login or logout needs no
    // new wiring.
    store.token = [] { return StoreAuthManager::getInstance().getToken(); };
    store.user = [] { return StoreAuthManager::getInstance().getUser(); };
    store.openLogin = [] { StoreAuthManager::getInstance().openLogin ({}); };
    store.fetchPointsBalance = [] (std::function<void (juce::int64)> done) { StoreAuthManager::getInstance().fetchPointsBalance (std::move (done)); };
    store.logout = [] { StoreAuthManager::getInstance().logout(); };
    store.showStore = [safeThis] (const juce::String& category)
    {
        if (safeThis != nullptr && safeThis->dialogManager != nullptr)
            safeThis->dialogManager->showStore (category);
    };
    titleBar->getAvatar().getLogin = []
    {
        auto& a = StoreAuthManager::getInstance();
        return AccountAvatar::Login { a.getToken(), a.getUser() };
    };
    titleBarActions->targets.showSettings = [safeThis]
    {
        if (safeThis != nullptr && safeThis->dialogManager != nullptr)
            safeThis->dialogManager->showSettings();
    };
    titleBarActions->targets.toggleMiniPlayer = [safeThis]
    {
        if (safeThis != nullptr && safeThis->systemShellManager != nullptr)
            safeThis->systemShellManager->toggleMiniPlayer();
    };
    titleBarActions->targets.showRemoteControl = [safeThis]
    {
        if (safeThis != nullptr && safeThis->dialogManager != nullptr)
            safeThis->dialogManager->handleRemoteControlClicked();
    };
    // The remote-control popup hangs under its button; its master switch lights the button.
    dialogManager->hooks.remoteControlAnchor = [safeThis]() -> std::pair<juce::Rectangle<int>, int>
    {
        if (safeThis == nullptr || safeThis->titleBar == nullptr)
            return {};
        auto& bar = *safeThis->titleBar;
        // Both values are in screen coordinates: the button's rectangle and the y of the bar's
        // lower edge. Without a window or a bar the caller gets an empty rectangle and 0 instead.
        return { bar.remoteControlButton.getScreenBounds(), bar.getScreenBounds().getBottom() };
    };
    dialogManager->hooks.setRemoteControlLit = [safeThis] (bool on)
    {
        // dontSendNotification changes the light without telling the button's listeners, so
        // showing the switch's state does not act like a click.
        if (safeThis != nullptr && safeThis->titleBar != nullptr)
            safeThis->titleBar->remoteControlButton.setToggleState (on, juce::dontSendNotification);
    };
    titleBarActions->targets.toggleNotifications = [safeThis]
    {
        if (safeThis != nullptr && safeThis->titleBar != nullptr)
            safeThis->titleBar->toggleNotificationPanel (safeThis.getComponent());
    };
    titleBarActions->targets.toggleTools = [safeThis]
    {
        if (safeThis != nullptr && safeThis->toolsManager != nullptr)
            safeThis->toolsManager->handleToolsClicked();
    };
    titleBarActions->targets.showWallpaperSettings = [safeThis]
    {
        if (safeThis != nullptr && safeThis->dialogManager != nullptr)
            safeThis->dialogManager->handleWallpaperClicked();
    };
    // ---- Hook: the daily recommendation popup fills toggleDailyPick.
    titleBarActions->targets.toggleDownloads = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->toggleTorrentDownloadsWindow();
    };
    installTorrentHooks();
    startTimer (downloadBadgeTimerId, 1000);
    // The targets set above are in place by now; the search target stays empty until setupSearch
    // fills it through the same object.
    titleBarActions->attach (*titleBar);
    addAndMakeVisible (*titleBar);
}

// The search controller behind the title bar's field: it is made once the bar exists and fills
// the bar's search target.
void MainComponent::setupSearch()
{
    juce::Component::SafePointer<MainComponent> safeThis (this);
    SearchManager::Host host { musicLibrary };
    // The host carries plain pointers to members of this window, so the controller must not be
    // used after the window is gone.
    host.coverManager = &coverManager;
    host.playbackHistory = &playbackHistory;
    host.searchHistory = musicLibrary.searchHistory.get();
    host.field = titleBar != nullptr ? &titleBar->searchEditor : nullptr;
    host.mainContent = this;
    host.setSearchFocused = [safeThis] (bool focused)
    {
        if (safeThis != nullptr && safeThis->titleBar != nullptr)
            safeThis->titleBar->setSearchFocused (focused);
    };
    // Plays one search hit outside any playlist. The source kind and the index -1 are set before
    // playback starts, so the start already sees them; the list holds just this track, hence index
    // 0.
    host.playAlone = [safeThis] (const MusicFile& track)
    {
        if (safeThis == nullptr)
            return;
        safeThis->playbackEngine.playbackSourceKind = SessionManager::adHocList;
        safeThis->playbackEngine.currentPlaylistIndex = -1;
        safeThis->playFileAtIndex (juce::Array<MusicFile> { track }, 0);
    };
    host.endSearch = [safeThis]
    {
        if (safeThis == nullptr || safeThis->titleBar == nullptr)
            return;
        safeThis->titleBar->setSearchFocused (false);
        safeThis->titleBar->handSearchFocusBack();
    };
    searchManager = std::make_unique<SearchManager> (std::move (host));
    searchManager->setupSearchResults();

    // Turns an action on the manager into a callback that looks the manager up when it is called.
    // A call of queueSearch with "abc" tests the window and searchManager, then runs m.queueSearch
    // ("abc"); if either is gone, the action is skipped.
    auto with = [safeThis] (auto action)
    {
        return [safeThis, action] (auto&&... args)
        {
            if (safeThis != nullptr && safeThis->searchManager != nullptr)
                return action (*safeThis->searchManager, std::forward<decltype (args)> (args)...);
            using R = decltype (action (*safeThis->searchManager, std::forward<decltype (args)> (args)...));
            // R() is an empty value: false for isResultsVisible, nothing at all for the void
            // actions. The decltype above is not evaluated, so it dereferences no null pointer.
            return R();
        };
    };
    auto& target = titleBarActions->targets.search;
    target.queueSearch = with ([] (SearchManager& m, const juce::String& text) { m.queueSearch (text); });
    target.clearPendingQuery = with ([] (SearchManager& m) { m.clearPendingQuery(); });
    target.showRecentlyPlayed = with ([] (SearchManager& m) { m.showRecentlyPlayed(); });
    target.performGlobalSearch = with ([] (SearchManager& m, const juce::String& text) { m.performGlobalSearch (text); });
    target.isResultsVisible = with ([] (SearchManager& m) { return m.isResultsVisible(); });
    target.resultsScreenBounds = with ([] (SearchManager& m) { return m.getResultsScreenBounds(); });
    target.hideResults = with ([] (SearchManager& m) { m.hideResults(); });
}
