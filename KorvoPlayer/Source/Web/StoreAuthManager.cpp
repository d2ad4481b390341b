/*
 * Keeps the store session (token and user) and runs the sign-in window, the package upload and the
 * points query that depend on it. Pages reach the session through hooks installed at construction;
 * a change of session is written to the secret store and the settings, then announced through
 * onSessionChanged. Network calls run on launched threads that carry copies of what they need and
 * post their result back to the message thread. The shared state outlives the manager, so late
 * answers check its alive flag before touching the manager. A logout leaves a pending mark that
 * makes the next sign-in window end the web page's session first.
 */
#include "Web/StoreAuthManager.h"
#include "Platform/WorkArea.h"

#include "Compat/WebBrowserComponent.h"
#include "Platform/SecretStore.h"
#include "UI/Theme/Theme.h"
#include "Utils/HttpClient.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Web/WebViewPageSetup.h"

namespace
{
// Hands out the pointer by reference, so creation, deletion and the destructor all work on the
// same static variable.
StoreAuthManager*& instanceRef()
{
    static StoreAuthManager* instance = nullptr;
    return instance;
}

// May be null; callers test it and then go on without stored settings.
juce::PropertiesFile* settings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}

// The two lines every account request carries. The token never reaches a log line.
juce::String accountHeaders (const juce::String& token)
{
    return "Authorization: Bearer " + token + "\r\nUser-Agent: KorvoPlayer\r\n";
}

// Gives a void var for an empty body, for text that does not parse and for JSON that is not an
// object, such as an array, so callers need just one isObject() test.
juce::var objectOrVoid (const juce::MemoryBlock& body)
{
    juce::var parsed;
    juce::String error;
    const auto text = body.toString();
    if (text.isEmpty() || ! korvo::safeio::parseJson (text, parsed, error) || parsed.getDynamicObject() == nullptr)
        return {};
    return parsed;
}

// What a failed upload tells its user: the store's own reason, else what went wrong on the way.
// A status that came before the transfer failed, or a success whose body is unreadable, is never
// given as the reason.
juce::String describeUploadFailure (const HttpClient::SentResponse& response, const juce::var& body, int stallSeconds)
{
    const auto silence = juce::String (stallSeconds) + " s";
    // The transport error is judged before the status, because a status can arrive before the
    // transfer breaks. With status 200 and a timeout after 20 s the text is "the store's answer
    // stopped coming for 20 s", not "HTTP 200".
    if (response.error.isNotEmpty())
    {
        // curl's text for a stall, the only time limit an upload has.
        const bool timedOut = response.error.startsWith ("Timeout");
        if (response.statusCode == 0)
            return timedOut ? "no answer from the store within " + silence : "cannot reach the store (" + response.error + ")";
        return timedOut ? "the store's answer stopped coming for " + silence
                        : "the store's answer broke off (" + response.error + ")";
    }
    const auto reason = body.isObject() ? body.getProperty ("error", juce::String()).toString() : juce::String();
    if (reason.isNotEmpty())
        return reason;
    // Reached without a transport error and without a reason from the store; a bare "HTTP 200"
    // would read like a success, so a 2xx status gets its own text.
    if (response.statusCode >= 200 && response.statusCode < 300)
        return "the store's answer could not be read (no result in it)";
    return "HTTP " + juce::String (response.statusCode);
}
} // namespace

//==================================================================================================
StoreAuthManager& StoreAuthManager::getInstance()
{
    // The reference matters: a plain pointer copy would leave the static null, and each call would
    // build another manager.
    auto*& instance = instanceRef();
    if (instance == nullptr)
        instance = new StoreAuthManager();
    return *instance;
}

void StoreAuthManager::deleteInstance()
{
    // The destructor resets the static pointer itself, so a second call deletes null, which does
    // nothing.
    delete instanceRef();
}

StoreAuthManager::StoreAuthManager()
{
    // Set before any callback is handed out, since each of them tests this flag first.
    shared->alive = true;
    auto& secrets = korvo::platform::SecretStore::getInstance();

    // A token an older version kept in plain text moves into the secret store once.
    if (auto* s = settings())
    {
        const auto plain = s->getValue (secretItemName, {}).trim();
        // Tested apart from the value, so that an entry holding only blanks is removed from the
        // settings too, without being stored as a token.
        if (s->containsKey (secretItemName))
        {
            if (plain.isNotEmpty())
                secrets.storeAsync (secretItemName, plain);
            s->removeValue (secretItemName);
            s->saveIfNeeded();
        }
    }

    if (auto* s = settings())
    {
        const auto text = s->getValue ("storeAuthUserJson", {});
        juce::var parsed;
        juce::String error;
        if (text.isNotEmpty() && korvo::safeio::parseJsonValue (text, parsed, error))
            storedUser = parsed;
    }
    // Reading the keyring may wait for its prompt: the session is signed out until it answers.
    if (const auto known = secrets.cached (secretItemName))
        applyStoredToken (*known);
    else
        secrets.lookupAsync (secretItemName, [this, flag = shared] (std::optional<juce::String> stored)
        {
            // The lookup's answer is moved to the message thread, and the flag is tested there,
            // right before the manager is used. A missing item becomes an empty string, which
            // leaves the session signed out.
            juce::MessageManager::callAsync ([this, flag, value = stored.value_or (juce::String())]
            {
                if (flag->alive)
                    applyStoredToken (value);
            });
        });
    installHooks();
}

// Finishes the start-up restore: the user read from the settings counts only together with a
// token, so without one the user stays void. Listeners are told only when a token was found, as
// signed out is already the starting state.
void StoreAuthManager::applyStoredToken (const juce::String& stored)
{
    // A sign-in or sign-out since the start wins over what the keyring held.
    if (sessionTouched)
        return;
    token = stored.trim();
    user = token.isNotEmpty() ? storedUser : juce::var();
    if (token.isNotEmpty() && onSessionChanged)
        onSessionChanged();
}

StoreAuthManager::~StoreAuthManager()
{
    // Comes first, so that hooks and posted answers still on their way find the manager gone while
    // the rest is taken down.
    shared->alive = false;
    WebViewPageSetup::setStoreAuthHooks ({});
    // Waiting sign-in callbacks are dropped here without being called.
    pendingLoginCallbacks.clear();
    loginWindow.reset();
    onSessionChanged = nullptr;
    if (instanceRef() == this)
        instanceRef() = nullptr;
}

// Connects the store pages to this manager. The hooks capture a raw this, so each tests the flag
// before using it. After the manager's end, getAuth answers an empty object and login reports
// false, so a page waiting for an answer still gets one.
void StoreAuthManager::installHooks()
{
    auto flag = shared;
    WebViewPageSetup::StoreAuthHooks hooks;
    hooks.getAuth = [this, flag]() -> juce::var
    {
        if (! flag->alive)
            return juce::var (new juce::DynamicObject());
        return getAuthState();
    };
    hooks.setAuth = [this, flag] (const juce::String& newToken, const juce::var& newUser)
    {
        if (flag->alive)
            setAuth (newToken, newUser);
    };
    hooks.logout = [this, flag]
    {
        if (flag->alive)
            logout();
    };
    hooks.login = [this, flag] (std::function<void (bool)> done)
    {
        if (flag->alive)
            openLogin (std::move (done));
        else if (done)
            done (false);
    };
    WebViewPageSetup::setStoreAuthHooks (std::move (hooks));
}

// The user is given only with a token; signed out, the object holds loggedIn false, a void user
// and an empty token.
juce::var StoreAuthManager::getAuthState() const
{
    auto* state = new juce::DynamicObject();
    state->setProperty ("loggedIn", token.isNotEmpty());
    state->setProperty ("user", token.isNotEmpty() ? user : juce::var());
    state->setProperty ("token", token);
    return juce::var (state);
}

juce::var StoreAuthManager::makeErrorVar (const juce::String& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", false);
    object->setProperty ("error", message);
    return juce::var (object);
}

void StoreAuthManager::setAuth (const juce::String& newToken, const juce::var& newUser)
{
    // Set before the token changes, so a keyring lookup that answers later cannot put the old
    // token back.
    sessionTouched = true;
    token = newToken;
    user = newUser;
    // Usable at once; kept in the keyring when it answers (its prompt may be open).
    korvo::platform::SecretStore::getInstance().storeAsync (secretItemName, token);
    if (auto* s = settings())
    {
        // A void user is saved as an empty string, which the constructor skips when it reads the
        // entry back.
        s->setValue ("storeAuthUserJson", user.isVoid() ? juce::String() : juce::JSON::toString (user, true));
        s->saveIfNeeded();
    }
    if (onSessionChanged)
        onSessionChanged();
    // Hidden directly, not through closeButtonPressed, whose onClose would answer the waiting
    // callbacks with false.
    if (loginWindow != nullptr)
        loginWindow->setVisible (false);
    // The list is moved out before the calls, so a callback that reaches openLogin or this method
    // again cannot alter the list being walked.
    auto waiting = std::move (pendingLoginCallbacks);
    pendingLoginCallbacks.clear();
    for (auto& callback : waiting)
        callback (true);
}

// Ends the session on this side only: no request and no cookies, which logout adds. The 401
// handlers use it as well, when the store has refused the token.
void StoreAuthManager::clearSession()
{
    sessionTouched = true;
    token.clear();
    user = juce::var();
    korvo::platform::SecretStore::getInstance().removeAsync (secretItemName);
    if (auto* s = settings())
    {
        s->removeValue ("storeAuthUserJson");
        s->saveIfNeeded();
    }
    if (onSessionChanged)
        onSessionChanged();
}

// Builds the text in the form the page's location.host has, because the sign-out probe compares
// the two. A base with port 8443 gives the domain followed by ":8443"; a base without a port gives
// the domain alone.
juce::String StoreAuthManager::expectedStoreHost (const juce::String& baseUrl)
{
    const juce::URL url (baseUrl);
    const auto port = url.getPort();
    return url.getDomain() + (port > 0 ? ":" + juce::String (port) : juce::String());
}

// Keeps the last two labels when there are more than two: a.b.c gives b.c, while a.b and a single
// label stay as they are. Cookies set for the parent domain are thereby covered as well.
juce::String StoreAuthManager::cookieDomain (const juce::String& baseUrl)
{
    const auto domain = juce::URL (baseUrl).getDomain();
    const auto labels = juce::StringArray::fromTokens (domain, ".", {});
    if (labels.size() > 2)
        return labels[labels.size() - 2] + "." + labels[labels.size() - 1];
    return domain;
}

// With a token present the callback gets true at once and no window opens. Otherwise it waits in a
// list, so several callers share one window: setAuth answers them all with true, closing the
// window with false.
void StoreAuthManager::openLogin (std::function<void (bool)> callback)
{
    if (token.isNotEmpty())
    {
        if (callback)
            callback (true);
        return;
    }
    if (callback)
        pendingLoginCallbacks.push_back (std::move (callback));

    // Built on first use and then kept; signing in or closing only hides it, so the callbacks set
    // here last for the manager's life.
    if (loginWindow == nullptr)
    {
        loginWindow = std::make_unique<LoginWindow>();
        loginWindow->onClose = [this, flag = shared]
        {
            if (! flag->alive)
                return;
            auto waiting = std::move (pendingLoginCallbacks);
            pendingLoginCallbacks.clear();
            for (auto& c : waiting)
                c (false);
        };
    }

    // The pending mark is handed to the window and cleared, so one logout leads to one sign-out
    // probe. A probe still running from an earlier opening is stopped before a new load begins.
    loginWindow->signOutFirst = signOutPending;
    signOutPending = false;
    loginWindow->stopProbe();
    if (loginWindow->signOutFirst)
        loginWindow->startSignOutProbe();
    else
        loginWindow->goToActualLoginPage();

    loginWindow->centreWithSize (460, 640);
    loginWindow->setVisible (true);
    loginWindow->toFront (true);
}

void StoreAuthManager::logout()
{
    // Copied first, because clearSession empties the member and the request below still needs the
    // old value.
    const auto oldToken = token;
    clearSession();
    // The request below ends the session of the token; the page's own session is ended from inside
    // the store's page when the window next opens.
    signOutPending = true;

    const auto domain = cookieDomain (WebViewPageSetup::storeBaseUrl());
    if (domain.isNotEmpty())
        korvo::WebBrowserComponent::deleteCookiesForDomain (domain);

    if (oldToken.isNotEmpty())
    {
        const auto url = WebViewPageSetup::storeBaseUrl() + "/api/auth/logout";
        // The thread captures two strings and nothing of the manager, so it may finish after the
        // manager is gone.
        juce::Thread::launch ([url, oldToken]
        {
            HttpClient::Options options;
            options.timeoutMs = 10000;
            options.totalTimeoutMs = 20000;
            options.maxRedirects = 0; // the token stays with the store's origin
            options.maxBodyBytes = 65536;
            options.headers = "Authorization: Bearer " + oldToken + "\r\n";
            HttpClient::Request request;
            request.method = "POST";
            HttpClient::send (url, request, options); // the answer changes nothing
        });
    }
}

//==================================================================================================
// Upload and points.

void StoreAuthManager::uploadZipFile (const juce::File& zip, const UploadMeta& meta, std::function<void (juce::var)> callback)
{
    // Captures the callback by reference, which is fine because it is used only for the early
    // refusals, before this method returns. Those answer on the caller's thread; the result of a
    // started upload arrives on the message thread.
    const auto answer = [&callback] (const juce::var& result)
    {
        if (callback)
            callback (result);
    };
    if (! zip.existsAsFile())
        return answer (makeErrorVar ("zip file not found: " + zip.getFullPathName()));
    if (token.isEmpty())
        return answer (makeErrorVar ("not signed in"));
    if (zip.getSize() > maxUploadBytes)
        return answer (makeErrorVar ("zip file too large (over " + juce::String (maxUploadBytes) + " bytes)"));
    // Last of the checks, so a refused upload never takes the slot. From here on the worker must
    // release it, which it does once the request has ended.
    if (shared->uploadInFlight.exchange (true))
        return answer (makeErrorVar ("another upload is already running"));

    const auto name = meta.name.isNotEmpty() ? meta.name : zip.getFileNameWithoutExtension();
    // Any category other than these two is sent as an empty field.
    const auto category = meta.category == "npskin" || meta.category == "wallpaper" ? meta.category : juce::String();
    // Token, base address and callback are copied in, so the worker reads no member while the
    // message thread may be changing the session.
    juce::Thread::launch ([flag = shared, token = token, base = WebViewPageSetup::storeBaseUrl(), zip, name, category, meta,
                           callback]
    {
        HttpClient::Request request;
        request.method = "POST";
        const auto field = [&request] (const char* key, const juce::String& value)
        {
            HttpClient::FormPart part;
            part.name = key;
            part.value = value;
            request.form.push_back (part);
        };
        field ("name", name);
        field ("category", category);
        // Optional fields are left out when empty, and prices when zero or below, so the store can
        // tell "not given" from a value.
        if (meta.description.isNotEmpty()) field ("description", meta.description);
        if (meta.tags.isNotEmpty()) field ("tags", meta.tags);
        if (meta.version.isNotEmpty()) field ("version", meta.version);
        if (meta.updateFor.isNotEmpty()) field ("update_for", meta.updateFor);
        if (meta.price > 0) field ("price", juce::String (meta.price));
        if (meta.sourcePrice > 0) field ("source_price", juce::String (meta.sourcePrice));

        HttpClient::FormPart file;
        file.name = "file";
        file.fileName = zip.getFileName();
        file.contentType = "application/zip";
        file.file = zip;
        request.form.push_back (file);
        if (meta.coverData.getSize() > 0)
        {
            HttpClient::FormPart cover;
            cover.name = "cover";
            cover.fileName = "cover." + juce::String (meta.coverMime == "image/png" ? "png" : meta.coverMime == "image/webp" ? "webp" : "jpg");
            cover.contentType = meta.coverMime.isNotEmpty() ? meta.coverMime : juce::String ("image/png");
            cover.bytes = meta.coverData;
            request.form.push_back (cover);
        }

        HttpClient::Options options;
        // One constant feeds both the time limit and the failure text, so the seconds named to the
        // user match the wait.
        constexpr int stallSeconds = 20;
        options.timeoutMs = stallSeconds * 1000;
        // No overall limit (a large package on a slow uplink), so an answer that trickles must
        // end as a silent one does, or the upload would hold the one-upload slot for ever.
        options.minBytesPerSecond = 1024;
        options.totalTimeoutMs = 0;
        options.maxRedirects = 0; // never hand the token to whatever a redirect names
        options.maxBodyBytes = 1 << 20;
        options.headers = accountHeaders (token);
        const auto response = HttpClient::send (base + "/api/items", request, options);
        const auto status = response.statusCode;
        const auto body = objectOrVoid (response.data);

        juce::var result;
        // Success needs all three: a transfer without error, a 2xx status and a readable JSON
        // object. Anything else goes through describeUploadFailure.
        if (response.error.isEmpty() && status >= 200 && status < 300 && body.isObject())
        {
            auto* ok = new juce::DynamicObject();
            ok->setProperty ("ok", true);
            ok->setProperty ("id", body.getProperty ("id", juce::String()).toString());
            // Falls back to the name that was sent when the store's answer carries none.
            ok->setProperty ("name", body.hasProperty ("name") ? body.getProperty ("name", {}).toString() : name);
            ok->setProperty ("status", body.getProperty ("status", juce::String()).toString());
            result = juce::var (ok);
        }
        else
        {
            result = makeErrorVar (describeUploadFailure (response, body, stallSeconds));
        }
        // Released on the worker before the result is posted, so the callback can start the next
        // upload at once, and the slot is freed even if the manager has gone.
        flag->uploadInFlight = false;

        juce::MessageManager::callAsync ([flag, status, result, callback]
        {
            if (! flag->alive)
                return;
            // The session is cleared before the callback runs, so the callback already sees the
            // signed-out state. The alive test above keeps getInstance() from creating a new
            // manager here.
            if (status == 401)
                getInstance().clearSession();
            if (callback)
                callback (result);
        });
    });
}

// Answers -1 when there is no balance to give: not signed in, no readable answer, or no balance in
// it. Signed out, the callback runs at once on the caller's thread; otherwise on the message
// thread.
void StoreAuthManager::fetchPointsBalance (std::function<void (juce::int64)> callback)
{
    if (token.isEmpty())
    {
        if (callback)
            callback (-1);
        return;
    }
    juce::Thread::launch ([flag = shared, token = token, base = WebViewPageSetup::storeBaseUrl(), callback]
    {
        HttpClient::Options options;
        options.timeoutMs = 8000;
        options.totalTimeoutMs = 30000;
        options.maxRedirects = 0;
        options.maxBodyBytes = 65536;
        options.headers = accountHeaders (token);
        const auto response = HttpClient::send (base + "/api/me/points", {}, options);
        const bool unauthorised = response.statusCode == 401;
        const auto body = objectOrVoid (response.data);

        juce::int64 balance = -1;
        if (body.isObject())
        {
            const auto value = body.getProperty ("balance", {});
            // The balance may come as text or as a number. Text must consist of digits and minus
            // signs: "1200" gives 1200, while "12.5" gives -1 because of the point, instead of
            // being cut to 12.
            if (value.isString())
                balance = value.toString().trim().containsOnly ("-0123456789") && value.toString().trim().isNotEmpty()
                              ? value.toString().getLargeIntValue() : -1;
            else if (! value.isVoid() && ! value.isUndefined())
                balance = (juce::int64) value;
        }

        juce::MessageManager::callAsync ([flag, unauthorised, balance, callback]
        {
            if (! flag->alive)
                return;
            if (unauthorised)
                getInstance().clearSession();
            if (callback)
                callback (balance);
        });
    });
}

//==================================================================================================
// The sign-in window.

class StoreAuthManager::LoginWindow::ErrorView : public juce::Component
{
public:
    explicit ErrorView (LoginWindow& w)
    {
        setOpaque (true);
        title.setText (TRANS ("StoreUnreachable"), juce::dontSendNotification);
        title.setFont (juce::Font (18.0f, juce::Font::bold));
        title.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
        title.setJustificationType (juce::Justification::centred);
        reason.setColour (juce::Label::textColourId, Theme::Colours::textSecondary);
        reason.setJustificationType (juce::Justification::centredTop);
        retryButton.setButtonText (TRANS ("StoreRetry"));
        retryButton.onClick = [&w] { w.retry(); };
        addAndMakeVisible (title);
        addAndMakeVisible (reason);
        addAndMakeVisible (retryButton);
    }

    // While a page loads the window says where it connects (WebKit would show a white page
    // until the first answer); a failure adds the reason and the retry.
    void showConnecting (const juce::String& host)
    {
        // This flag is what tells the view's two states apart; isShowingError and isConnecting
        // read it.
        failed = false;
        title.setText (TRANS ("StoreConnecting"), juce::dontSendNotification);
        reason.setText (host, juce::dontSendNotification);
        retryButton.setVisible (false);
    }

    void showFailure (const juce::String& text)
    {
        failed = true;
        title.setText (TRANS ("StoreUnreachable"), juce::dontSendNotification);
        reason.setText (text, juce::dontSendNotification);
        retryButton.setVisible (true);
    }

    bool failed = false;

    void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::backgroundMain.withAlpha (1.0f)); }

    void resized() override
    {
        // The rows take 32 + 8 + 100 + 12 + 32 = 184 of the 200 pixels, so a taller row or gap has
        // 16 to spare before the button is squeezed.
        auto area = getLocalBounds().reduced (32).withSizeKeepingCentre (getWidth() - 64, 200);
        title.setBounds (area.removeFromTop (32));
        area.removeFromTop (8);
        reason.setBounds (area.removeFromTop (100));
        area.removeFromTop (12);
        retryButton.setBounds (area.removeFromTop (32).withSizeKeepingCentre (140, 32));
    }

    juce::Label title, reason;
    juce::TextButton retryButton;
};

// Fires once when a page has neither loaded nor failed in time (a store that accepts the
// connection and never answers, or an address WebKit refuses without a word).
class StoreAuthManager::LoginWindow::LoadDeadline : public juce::Timer
{
public:
    explicit LoadDeadline (LoginWindow& w) : window (w) {}
    void timerCallback() override
    {
        // A juce::Timer repeats until stopped; this makes the deadline fire once per load.
        stopTimer();
        window.showLoadError (TRANS ("StoreNoAnswerWithin").replace ("%d", juce::String (window.loadDeadlineMs / 1000)));
    }

private:
    LoginWindow& window;
};

StoreAuthManager::LoginWindow::LoginWindow()
    : juce::DocumentWindow (TRANS ("StoreSignIn"), Theme::Colours::backgroundMain.withAlpha (1.0f), juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    setOpaque (true);
    setBackgroundColour (Theme::Colours::backgroundMain.withAlpha (1.0f));
    // The page loads while the status view is the window's content, so it must stay loaded
    // although its browser is not on show.
    auto options = WebViewPageSetup::makeBaseOptions (WebViewPageSetup::storePageLogName, Theme::Colours::backgroundMain)
                       .withKeepPageLoadedWhenBrowserIsHidden();
    browser = std::make_unique<korvo::WebBrowserComponent> (options);
    browser->setSize (460, 640);
    browser->onPageLoaded = [this] (const juce::String& url)
    {
        // Any loaded page ends the wait, whether it belongs to the sign-out or to the sign-in.
        deadline->stopTimer();
        // A running window timer means a sign-out probe is under way. The slash after the base
        // address keeps out a host whose name merely starts with the same text, and the sign-in
        // page does not count as the root.
        if (isTimerRunning() && url.startsWith (WebViewPageSetup::storeBaseUrl() + "/") && ! url.contains ("/login"))
            rootLoaded = true;
        // The page of a sign-out stays behind the connecting view; the sign-in page shows.
        if (! isTimerRunning() && ! isShowingError())
            showBrowser();
    };
    browser->onPageLoadFailed = [this] (const juce::String& error) { showLoadError (error); };
    // Without its process the sign-in page is an empty window that answers nothing: the reason
    // and the retry instead.
    browser->onPageProcessEnded = [this] (const juce::String& reason) { showLoadError (reason); };
    errorView = std::make_unique<ErrorView> (*this);
    errorView->setSize (460, 640);
    deadline = std::make_unique<LoadDeadline> (*this);
    // Browser and status view take turns as the content. Non-owned, because both belong to the
    // window's own pointers and must survive the swap.
    setContentNonOwned (errorView.get(), true);
    setSize (460, 640);
}

StoreAuthManager::LoginWindow::~LoginWindow()
{
    // Timers are stopped and the content is detached before the members they refer to are
    // destroyed.
    stopTimer();
    deadline->stopTimer();
    clearContentComponent();
}

korvo::WebBrowserComponent* StoreAuthManager::LoginWindow::getBrowser() const
{
    return browser.get();
}

void StoreAuthManager::LoginWindow::showLoadError (const juce::String& reason)
{
    // A sign-out that could not reach the store's root is tried again on retry, not skipped.
    failedWhileSigningOut = isTimerRunning();
    stopProbe();
    deadline->stopTimer();
    const auto host = expectedStoreHost (WebViewPageSetup::storeBaseUrl());
    errorView->showFailure (host + "\n" + (reason.isNotEmpty() ? reason : TRANS ("StoreNoAnswer")));
    juce::Logger::writeToLog ("[Store] the sign-in page did not load from " + host + ": " + reason);
    showStatusView();
}

// Repeats the step that failed: the whole sign-out probe if the failure came during it, else just
// the sign-in page.
void StoreAuthManager::LoginWindow::retry()
{
    if (failedWhileSigningOut)
        startSignOutProbe();
    else
        goToActualLoginPage();
    failedWhileSigningOut = false;
}

bool StoreAuthManager::LoginWindow::isShowingError() const noexcept
{
    return errorView != nullptr && getContentComponent() == errorView.get() && errorView->failed;
}

bool StoreAuthManager::LoginWindow::isConnecting() const noexcept
{
    return errorView != nullptr && getContentComponent() == errorView.get() && ! errorView->failed;
}

juce::String StoreAuthManager::LoginWindow::getStatusTitle() const
{
    return getContentComponent() == errorView.get() ? errorView->title.getText() : juce::String();
}

void StoreAuthManager::LoginWindow::showStatusView()
{
    if (getContentComponent() != errorView.get())
        setContentNonOwned (errorView.get(), false);
}

// Every load starts here, with the status view in front and a fresh deadline. The deadline is
// started before the navigation, so that a quick answer finds it running and can stop it.
void StoreAuthManager::LoginWindow::beginLoad (const juce::String& url)
{
    errorView->showConnecting (expectedStoreHost (WebViewPageSetup::storeBaseUrl()));
    showStatusView();
    deadline->startTimer (loadDeadlineMs);
    if (browser != nullptr)
        browser->goToURL (url);
}

juce::String StoreAuthManager::LoginWindow::getErrorReason() const
{
    return isShowingError() ? errorView->reason.getText() : juce::String();
}

juce::Button* StoreAuthManager::LoginWindow::getRetryButton() const noexcept
{
    return errorView != nullptr ? &errorView->retryButton : nullptr;
}

void StoreAuthManager::LoginWindow::showBrowser()
{
    if (browser != nullptr && getContentComponent() != browser.get())
        setContentNonOwned (browser.get(), false);
}

void StoreAuthManager::LoginWindow::goToActualLoginPage()
{
    beginLoad (WebViewPageSetup::storeBaseUrl() + "/login?embed=1");
}

void StoreAuthManager::LoginWindow::startSignOutProbe()
{
    signOutFirst = false;
    ticks = 0;
    rootLoaded = false;
    signingOut = false;
    // Started before the load, because onPageLoaded takes the running timer as the sign of a
    // probe.
    startTimer (250);
    // The root is loaded rather than the sign-in page, so the sign-out request can run inside a
    // page of the store, with that page's cookies.
    beginLoad (WebViewPageSetup::storeBaseUrl() + "/");
}

void StoreAuthManager::LoginWindow::timerCallback()
{
    if (browser == nullptr || isShowingError())
    {
        stopTimer();
        return;
    }
    // The count is compared before it grows, so 32 ticks pass and the 33rd gives up: 33 x 250 ms,
    // about 8.25 s after the start.
    if (ticks++ >= 32)
    {
        stopTimer();
        signingOut = false; // an answer after this changes nothing
        goToActualLoginPage();
        return;
    }

    // Until the root has loaded there is no page to ask, and once the request is out a further
    // tick must not send it again.
    if (! rootLoaded || signingOut)
        return;
    const auto expected = expectedStoreHost (WebViewPageSetup::storeBaseUrl());
    // The answers below come later, when the window may be destroyed; the weak reference then
    // yields null.
    juce::WeakReference<LoginWindow> self (this);
    browser->evaluateJavascript ("location.host", [self, expected] (korvo::WebBrowserComponent::EvaluationResult result)
    {
        auto* w = self.get();
        // Several ticks may have asked before the first answer comes, so signingOut is tested
        // again here to keep the request to one. The host must match because the relative address
        // below goes to whatever page is loaded.
        if (w == nullptr || ! w->isTimerRunning() || w->signingOut || result.getResult() == nullptr
            || result.getResult()->toString() != expected)
            return;
        // The sign-in page follows once the page's sign-out request has been answered (an
        // evaluation does not wait for a promise). The timer keeps counting meanwhile, so a
        // store that never answers still leads to the sign-in page on the 33rd tick.
        w->signingOut = true;
        // Both outcomes of the fetch are turned into a value, so a refused or broken request also
        // leads on to the sign-in page; the value itself is not read.
        w->browser->awaitJavascript (
            "fetch('/api/auth/logout',{method:'POST',credentials:'include'}).then(function(){return 'ok'},function(){return 'err'})",
            [self] (korvo::WebBrowserComponent::EvaluationResult)
            {
                auto* win = self.get();
                // False once the tick limit has moved on, so a late answer does not load the
                // sign-in page a second time under the user's hands.
                if (win == nullptr || ! win->signingOut)
                    return;
                win->stopProbe();
                win->goToActualLoginPage();
            });
    });
}

// Stops the probe and the deadline before hiding, so neither can load a page or report an error in
// a closed window. The onClose call then answers the waiting callers with false.
void StoreAuthManager::LoginWindow::closeButtonPressed()
{
    stopProbe();
    deadline->stopTimer();
    setVisible (false);
    if (onClose)
        onClose();
}
