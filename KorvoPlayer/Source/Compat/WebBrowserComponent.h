#pragma once

#include "KorvoPch.h"
#include "Utils/DelayedCall.h"

#include <optional>
#include <sys/types.h>

class WebHelperProcess;

namespace korvo
{
// The web view every page host uses, shaped like the newer framework's WebBrowserComponent
// (native functions, a resource provider, script evaluation) plus reload and a callback for a
// page process that ended. The page runs in the web helper process (WebKitGTK), whose window is
// embedded here; this component talks to it over pipes and never waits for it.
//
// The page's window is a native child window: the framework neither hides nor clips it, and
// nothing it paints can cover it. So the window is on screen only while this component shows
// (itself and every parent visible, the top window not minimised), no registered cover
// (popup, dialog) overlaps it, and it keeps to the part of this component its parents leave
// visible; otherwise it is unmapped.
//
// Threads: everything is entered and called back on the message thread, except that a native's
// completion may be called from any thread (the answer is queued to the helper).
class WebBrowserComponent : public juce::Component,
                            private juce::ComponentListener
{
public:
    // What the provider answers for one path: bytes, or a file the helper streams in pieces
    // (ranges of it when the page asks for ranges).
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
        juce::File file;
    };

    using NativeFunctionArgs = juce::Array<juce::var>;
    using NativeFunctionCompletion = std::function<void (juce::var)>;
    using NativeFunction = std::function<void (const NativeFunctionArgs&, NativeFunctionCompletion)>;
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;

    class Options
    {
    public:
        [[nodiscard]] Options withNativeFunction (const juce::Identifier& name, NativeFunction fn) const;
        [[nodiscard]] Options withResourceProvider (ResourceProvider provider) const;
        // Serves "korvo://<host>/...": an origin of its own, whose pages get no natives.
        [[nodiscard]] Options withOriginResourceProvider (const juce::String& host, ResourceProvider provider) const;
        [[nodiscard]] Options withNativeIntegrationEnabled (bool enabled = true) const;
        [[nodiscard]] Options withKeepPageLoadedWhenBrowserIsHidden() const;
        // For a view in a window kept below every other (the desktop wallpaper): covers in other
        // windows lie above it by stacking and never take it off the screen.
        [[nodiscard]] Options withOnlyOwnWindowCovers() const;
        [[nodiscard]] Options withBackgroundColour (juce::Colour colour) const;
        // A view made hidden ahead of its first showing lays its page out and draws it once, in a
        // window kept outside the top window's area, until a moment after the page loaded: the
        // first showing then only maps a drawn page (it laid out and drew the whole page first).
        [[nodiscard]] Options withDrawnAheadWhileHidden() const;
        // One remote origin ("http://host:port") whose pages this view may show and whose pages
        // reach the natives, besides the player's own; every other origin stays refused.
        [[nodiscard]] Options withAllowedRemoteOrigin (const juce::String& origin) const;
        // A folder that keeps the pages' cookies and storage across runs (shared by every view
        // given the same folder); without one the page data lives for the view's session only.
        [[nodiscard]] Options withDataFolder (const juce::File& folder) const;
        // One of the player's own pages (shipped with it, showing nothing the user installed or a
        // site wrote): it shares one helper process, and WebKit's web and network processes,
        // with the other such pages, each keeping its own natives, scripts, policy and life.
        // Any other page keeps a helper of its own, so that what it runs stays apart.
        [[nodiscard]] Options withSharedHelper() const;

        const std::map<juce::String, NativeFunction>& getNativeFunctions() const noexcept { return natives; }
        const ResourceProvider& getResourceProvider() const noexcept { return provider; }
        const std::map<juce::String, ResourceProvider>& getOriginProviders() const noexcept { return originProviders; }
        bool getNativeIntegrationEnabled() const noexcept { return nativeIntegration; }
        bool getKeepPageLoadedWhenBrowserIsHidden() const noexcept { return keepLoaded; }
        bool getOnlyOwnWindowCovers() const noexcept { return onlyOwnWindowCovers; }
        bool getDrawnAheadWhileHidden() const noexcept { return drawAhead; }
        juce::Colour getBackgroundColour() const noexcept { return background; }
        const juce::String& getAllowedRemoteOrigin() const noexcept { return remoteOrigin; }
        const juce::File& getDataFolder() const noexcept { return dataFolder; }
        bool getSharedHelper() const noexcept { return sharedHelper; }

    private:
        std::map<juce::String, NativeFunction> natives;
        ResourceProvider provider;
        std::map<juce::String, ResourceProvider> originProviders;
        bool nativeIntegration = false;
        bool keepLoaded = false;
        bool onlyOwnWindowCovers = false;
        bool drawAhead = false;
        bool sharedHelper = false;
        juce::Colour background { juce::Colours::black };
        juce::String remoteOrigin;
        juce::File dataFolder;
    };

    // "scheme://host[:port]" of an http or https address, lower case; empty for anything else.
    static juce::String originOf (const juce::String& url);

    class EvaluationResult
    {
    public:
        struct Error
        {
            juce::String message;
        };

        static EvaluationResult success (juce::var value);
        static EvaluationResult failure (juce::String message);

        // The value, or null when the evaluation failed.
        const juce::var* getResult() const noexcept { return failed ? nullptr : &value; }
        // The error, or null when the evaluation succeeded.
        const Error* getError() const noexcept { return failed ? &error : nullptr; }

    private:
        bool failed = false;
        juce::var value;
        Error error;
    };

    using EvaluationCallback = std::function<void (EvaluationResult)>;

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    void goToURL (const juce::String& url);
    // Loads the page again; starts a new page process first when the last one ended.
    void reload();
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = nullptr);
    // Evaluates an expression and answers with what it settles to when it is a promise (a
    // rejection is an error); a page that goes away answers with an error.
    void awaitJavascript (const juce::String& expression, EvaluationCallback callback);
    // Dispatches a CustomEvent of that name on the page's window, the payload as its `detail`,
    // only while this view shows; false (nothing sent) otherwise. Pages listen with
    // window.addEventListener(name, e => ... e.detail).
    bool emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload);
    // The same for several events, dispatched in their order by one evaluation: events that go
    // out together many times a second wake the helper and the page's process once, not once each.
    bool emitEventsIfBrowserIsVisible (const std::vector<std::pair<juce::String, juce::var>>& events);

    // The address the resource provider answers under.
    static juce::String getResourceProviderRoot();
    // The address an origin provider answers under ("korvo://<host>/").
    static juce::String getOriginRoot (const juce::String& host);

    // Called (message thread) when the page's process ended: the helper died or WebKit's web
    // process crashed. Calls the page had pending are never answered; reload() brings it back.
    std::function<void (const juce::String& reason)> onPageProcessEnded;
    // How long a page drawn ahead (withDrawnAheadWhileHidden) keeps drawing after it loaded.
    static constexpr int drawAheadAfterLoadMs = 1000;
    // Called (message thread) when a page finished loading, with its address.
    std::function<void (const juce::String& url)> onPageLoaded;
    // Called (message thread) when a load ended in an error, with the error text; no error page
    // is shown and onPageLoaded does not follow for it.
    std::function<void (const juce::String& error)> onPageLoadFailed;

    bool isPageProcessRunning() const noexcept;
    pid_t getHelperProcessId() const noexcept;

    // The page's own view: true once the page process runs and its window is embedded here.
    bool hasPageView() const noexcept;
    // Colour of the area the page leaves unpainted (shown before and around the page).
    void setUnderPageBackground (juce::Colour colour);
    // Opens the page's developer inspector window.
    void showInspector();
    // A window move the window manager runs, begun by a press on the page (the page holds the
    // pointer until it lets it go for the move); false when no page shows.
    bool beginWindowMove (unsigned long topLevelWindow);
    // A PNG of an area of the page, in this component's coordinates; done runs once on the
    // message thread with the PNG, or an empty block and the reason.
    using SnapshotCallback = std::function<void (const juce::MemoryBlock& png, const juce::String& error)>;
    void takeSnapshot (juce::Rectangle<int> area, SnapshotCallback done);
    // Removes, in every open page, the cookies of the domain and of its subdomains.
    static void deleteCookiesForDomain (const juce::String& domain);

    // A popup or dialog standing over the window's pages. While a cover shows and overlaps a web
    // view, that view's window is taken off the screen: painted content cannot go over it, and
    // it would take the clicks meant for the cover. A cover counts from here until it is
    // removed or deleted; its showing, hiding and moving are followed.
    static void addCover (juce::Component& cover);
    static void removeCover (juce::Component& cover);

    // True while the page's window is mapped in this component's window.
    bool isPageViewOnScreen() const noexcept;

    void resized() override;
    void moved() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;

    // Range requests on file resources: 200 for the whole file, 206 for a satisfiable range
    // (open ends and suffix ranges included), 416 otherwise; one range only.
    struct ByteRange
    {
        int status = 200;
        juce::int64 offset = 0, length = 0;
        juce::String contentRange;
    };
    static ByteRange resolveRange (const juce::String& rangeHeader, juce::int64 fileSize);

private:
    struct Session;
    struct PageHost;
    std::shared_ptr<PageHost> startHost (bool sharedHelper, juce::String& error);
    void startSession();
    void endSession (std::shared_ptr<Session> session, const juce::String& reason);
    void handleFrame (const std::shared_ptr<Session>& session, char kind, juce::uint64 id, const juce::MemoryBlock& payload);
    void handleNativeCall (const std::shared_ptr<Session>& session, juce::uint64 id, const juce::String& json);
    void handleResourceRequest (const std::shared_ptr<Session>& session, juce::uint64 id, const juce::String& request);
    void sendEvaluation (char kind, const juce::String& script, EvaluationCallback callback);
    // Offers a key the page declined (as the helper reports it) to the window, from this view upward.
    void handKeyOn (const juce::String& helperText);

    struct Covers;

    // Maps or unmaps the page's window and sets its bounds for the component's current state.
    void updatePageView();
    juce::Rectangle<int> visiblePartOfThis() const;
    bool isCovered() const;
    // Keeps what the page's window shows in `area`, to be painted while a cover holds it off screen.
    void keepCoveredPicture (juce::Rectangle<int> area);
    void dropCoveredPicture();
    void watchParents();
    void unwatchParents();

    // juce::ComponentListener, on every parent
    void componentMovedOrResized (juce::Component&, bool, bool) override;
    void componentVisibilityChanged (juce::Component&) override;
    void componentBroughtToFront (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

    Options options;
    std::shared_ptr<Session> session;
    std::unique_ptr<juce::XEmbedComponent> embed;
    juce::Array<juce::Component*> watchedParents;
    bool pageViewShown = false;
    unsigned long pageWindow = 0; // the page's X window, embedded in `embed`
    // The page as it was when a cover took its window off the screen, and where it was.
    bool pageLoaded = false; // the current page's load finished in the current window
    juce::Image coveredPicture;
    juce::Rectangle<int> coveredPictureArea;
    // Whether the helper was last told that its page shows (it starts shown).
    bool helperPageShown = true;
    // Drawing ahead (withDrawnAheadWhileHidden): not yet shown, being drawn off the window, done.
    bool everShown = false, drawingAhead = false, drawnAhead = false;
    DelayedCall drawAheadEnd; // held here: a call still waiting goes with the view
    juce::String currentUrl;
    juce::uint64 nextEvaluationId = 1;
    std::map<juce::uint64, EvaluationCallback> evaluations;
    std::map<juce::uint64, SnapshotCallback> snapshots;
    // Where a key handed on moved the keyboard out of this view (control+K to the search): keys
    // typed right after it reached the page first and follow it there.
    juce::Component::SafePointer<juce::Component> keyboardMovedTo;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebBrowserComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};
} // namespace korvo
