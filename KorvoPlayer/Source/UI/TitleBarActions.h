#pragma once

#include "KorvoPch.h"

class CustomTitleBar;

// What the title bar's gestures do. The main window owns one and attaches it to its title bar;
// the targets are the other windows and managers, each a callback the window fills once they
// exist. A button whose target is still missing says that the feature is not available rather
// than pretend it ran. Message thread only; every deferred answer holds a weak reference.
class TitleBarActions
{
public:
    // The global search controller as the title bar needs it. Unset: the search field does
    // nothing beyond showing what is typed.
    struct SearchTarget
    {
        std::function<void (const juce::String&)> queueSearch; // keeps the text, runs it 250 ms later
        std::function<void()> clearPendingQuery;
        std::function<void()> showRecentlyPlayed;
        std::function<void (const juce::String&)> performGlobalSearch;
        std::function<void (bool)> setFocused;
        std::function<bool()> isResultsVisible;
        std::function<juce::Rectangle<int>()> resultsScreenBounds;
        // Drops the running search (a late answer is ignored), stops the debounce, hides the popup.
        std::function<void()> hideResults;

        bool exists() const { return queueSearch != nullptr; }
    };

    // The content store's sign-in.
    struct StoreLogin
    {
        std::function<juce::String()> token; // empty: signed out
        std::function<juce::var()> user;
        std::function<void()> openLogin;
        // Answers on the message thread; -1 when no balance is known.
        std::function<void (std::function<void (juce::int64)>)> fetchPointsBalance;
        std::function<void()> logout;
        std::function<void (const juce::String& category)> showStore;
        juce::String baseUrl;
    };

    struct Targets
    {
        SearchTarget search;
        StoreLogin store;
        std::function<void()> showSettings;
        std::function<void()> toggleDailyPick;
        std::function<void()> toggleTools;
        std::function<void()> toggleNotifications;
        std::function<void()> toggleDownloads;
        std::function<void()> showWallpaperSettings;
        // The floating mini player and the remote-control popup.
        std::function<void()> toggleMiniPlayer;
        std::function<void()> showRemoteControl;
    };

    struct Host
    {
        // The main window's content: toasts appear over it.
        juce::Component& content;
        // The window it fills; may be absent.
        std::function<juce::ResizableWindow*()> mainWindow;
        // Seams, defaulting to the real thing: the one-shot delay, the account menu on screen,
        // the default browser, and the "not available" report (name key).
        std::function<void (int ms, std::function<void()>)> callAfterDelay;
        std::function<void (juce::PopupMenu, juce::Component& anchor, std::function<void (int)>)> showMenu;
        std::function<void (const juce::URL&)> openInBrowser;
        std::function<void (const juce::String& nameKey)> reportUnavailable;
    };

    static constexpr int accountMenuDelayMs = 1200;

    explicit TitleBarActions (Host host);

    Targets targets;

    // Fills every callback of the bar; the bar must outlive this object or be detached first.
    void attach (CustomTitleBar& bar);

    // The account menu with the cached balance, at the account button.
    void showStoreAccountMenu();
    void handleAccountMenuResult (int result);

    juce::int64 getCachedPoints() const noexcept { return cachedPoints; }
    // After a sign-out: the balance shown belonged to the last user.
    void forgetPoints() noexcept { cachedPoints = -1; }
    bool isAccountMenuPending() const noexcept { return accountMenuPending; }

private:
    void searchTextChanged (const juce::String& text);
    void searchFocused();
    void searchDismissed();
    void accountClicked();
    void minimize();
    void toggleFullScreen();
    void close();
    void runOrReport (const std::function<void()>& target, const char* nameKey);
    juce::ResizableWindow* desktopWindow() const;

    Host host;
    CustomTitleBar* bar = nullptr;
    bool accountMenuPending = false;
    juce::int64 cachedPoints = -1;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TitleBarActions)
    JUCE_DECLARE_NON_COPYABLE (TitleBarActions)
};
