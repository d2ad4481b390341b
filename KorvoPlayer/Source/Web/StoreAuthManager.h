#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <memory>

namespace korvo
{
class WebBrowserComponent;
}

// The content store's account for the whole process: the sign-in token and the user record the
// store handed out, kept across runs (the token in the desktop's secret store under
// "storeAuthToken", the record in the setting "storeAuthUserJson"), the sign-in window, sign-out
// (locally, on the service and in the store pages' cookies), the four account hooks of every
// page, and the two account requests (upload, points balance).
//
// Message thread, except the request jobs: each runs on a thread of its own with copies and a
// share of `shared`, and posts its answer back, which does nothing once the manager is gone.
// The token goes only to the store's own origin: token requests follow no redirect.
class StoreAuthManager : public juce::DeletedAtShutdown
{
public:
    static StoreAuthManager& getInstance();
    // Ends the instance (tests; the application leaves it to DeletedAtShutdown).
    static void deleteInstance();
    ~StoreAuthManager() override;

    // Called after every change of the sign-in (stored, cleared).
    std::function<void()> onSessionChanged;

    // Makes sure someone is signed in: true once a sign-in is stored, false when the user closes
    // the sign-in window first.
    void openLogin (std::function<void (bool)> callback);
    void logout();
    void clearSession();

    const juce::String& getToken() const noexcept { return token; }
    const juce::var& getUser() const noexcept { return user; }
    bool isSignedIn() const noexcept { return token.isNotEmpty(); }
    // The account state object every page receives: {loggedIn, user, token}.
    juce::var getAuthState() const;

    static juce::var makeErrorVar (const juce::String& message);

    //==============================================================================================
    // Upload and points.
    struct UploadMeta
    {
        juce::String name, category, description, tags, version, updateFor;
        juce::MemoryBlock coverData;
        juce::String coverMime;
        int price = 0, sourcePrice = 0;
    };

    // Publishes a zip as a store item. The callback runs exactly once while the manager lives:
    // at once for a missing zip, no sign-in or an upload already running, else later.
    void uploadZipFile (const juce::File& zip, const UploadMeta& meta, std::function<void (juce::var)> callback);
    // The balance, -1 when none is known.
    void fetchPointsBalance (std::function<void (juce::int64)> callback);

    // The largest zip an upload sends.
    static constexpr juce::int64 maxUploadBytes = (juce::int64) 200 << 20;

    //==============================================================================================
    // The sign-in window, exposed for tests.
    class LoginWindow : public juce::DocumentWindow,
                        private juce::Timer
    {
    public:
        LoginWindow();
        ~LoginWindow() override;

        std::function<void()> onClose;
        bool signOutFirst = false;
        int ticks = 0;
        // Set once the root page of a sign-out has finished loading: until then "location.host"
        // would still answer from the page before it, on the same host.
        bool rootLoaded = false;
        // Set while the page's own sign-out request runs.
        bool signingOut = false;

        void startSignOutProbe();
        void stopProbe()
        {
            stopTimer();
            signingOut = false;
        }
        bool isProbing() const { return isTimerRunning(); }
        void goToActualLoginPage();
        korvo::WebBrowserComponent* getBrowser() const;

        // A page of the window that did not load (store unreachable, refused, timed out): the
        // window says so with the reason and offers a retry instead of a blank page.
        void showLoadError (const juce::String& reason);
        void retry();
        bool isShowingError() const noexcept;
        // A page is on its way: the window says where it connects instead of a white page.
        bool isConnecting() const noexcept;
        juce::String getStatusTitle() const;
        // How long a page may take before the window says the store did not answer.
        static inline int loadDeadlineMs = 20000;
        juce::String getErrorReason() const;
        juce::Button* getRetryButton() const noexcept;

        void closeButtonPressed() override;

    private:
        void timerCallback() override;
        std::unique_ptr<korvo::WebBrowserComponent> browser;
        void showBrowser();
        void showStatusView();
        void beginLoad (const juce::String& url);
        class ErrorView;
        std::unique_ptr<ErrorView> errorView;
        class LoadDeadline;
        std::unique_ptr<LoadDeadline> deadline;
        bool failedWhileSigningOut = false;
        JUCE_DECLARE_WEAK_REFERENCEABLE (LoginWindow)
    };
    LoginWindow* getLoginWindow() const noexcept { return loginWindow.get(); }
    bool isSignOutPending() const noexcept { return signOutPending; }

    // "host" or "host:port" of the store's base address.
    static juce::String expectedStoreHost (const juce::String& baseUrl);
    // The domain whose cookies sign-out deletes: the last two labels of the base address's host.
    static juce::String cookieDomain (const juce::String& baseUrl);
    // How the token is kept; tests hand in their own secret store lookups.
    static constexpr const char* secretItemName = "storeAuthToken";

private:
    StoreAuthManager();
    void installHooks();
    void setAuth (const juce::String& newToken, const juce::var& newUser);
    void applyStoredToken (const juce::String& stored);

    struct Shared
    {
        std::atomic<bool> alive { true };
        std::atomic<bool> uploadInFlight { false };
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    juce::var user, storedUser;
    juce::String token;
    bool sessionTouched = false;
    std::vector<std::function<void (bool)>> pendingLoginCallbacks;
    bool signOutPending = false;
    std::unique_ptr<LoginWindow> loginWindow;

    JUCE_DECLARE_NON_COPYABLE (StoreAuthManager)
};
