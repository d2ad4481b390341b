#pragma once

#include "KorvoPch.h"

#include "Compat/WebBrowserComponent.h"

#include <atomic>
#include <optional>

// The wallpaper's web view: the host's load callbacks under the names the component uses.
class BridgeWebView : public korvo::WebBrowserComponent
{
public:
    explicit BridgeWebView (const Options& options);
    ~BridgeWebView() override;

    std::function<void()> onPageFinished;
    std::function<void (const juce::String&)> onNetworkError;
};

// The content of one desktop wallpaper window: a web view showing the wallpaper page, the
// natives that page may call and the files it is served (its own folder, the shared lyrics
// overlay, the current cover, the queue covers and the chosen media file).
//
// Only a local page (our resource root or a file: address) gets natives and resources; a web
// address is shown as it is, receiving the pushes but reaching nothing of the player.
// Message thread, except that the resource provider may run anywhere: the live files have locks.
class WebWallpaperComponent : public juce::Component,
                              private juce::Timer
{
public:
    WebWallpaperComponent();
    ~WebWallpaperComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onPlayPause, onNextTrack, onPrevTrack;
    std::function<void (int)> onPlayQueueIndex;
    std::function<void (const juce::String&)> onWallpaperProperties;

    std::unique_ptr<BridgeWebView> webView;
    juce::String url, pageName { "audio_visualizer" }, localPageFolder;
    bool setupDone = false;
    std::atomic<bool> alive { true }, pageLoaded { false }, loadFailed { false }, mediaPushRequested { false };
    std::atomic<int> reloadAttempts { 0 };
    // Times the page's process ended for this address: a page that brings its process down each
    // time it runs is not loaded again without end (a finished load resets reloadAttempts).
    std::atomic<int> processEnds { 0 };
    // Completed loads, counted: a page that loads again while staying loaded (its own reload)
    // is told everything afresh by the pusher.
    std::atomic<int> loadsFinished { 0 };
    // Web views made so far: a schema a replaced page reported while its view went is still
    // queued then, and must not count for the page that follows.
    int viewsMade = 0;

    void setupWebView();
    void* getNativeWindowHandle() const;

    // Runs a script in the page, results ignored; tests take the scripts through scriptSink.
    bool canEvaluate() const noexcept { return webView != nullptr || scriptSink != nullptr; }
    void evaluate (const juce::String& script);
    // Several scripts in one evaluation (one trip to the page process), each on its own: an
    // error in one leaves the others running.
    void evaluateAll (const juce::StringArray& scripts);
    std::function<void (const juce::String&)> scriptSink;

    // The desktop's pointer and keys as page events (the input forwarder's calls). x and y are
    // screen coordinates in logical pixels; the page gets them from its own top-left corner.
    // Nothing reaches a page before it has loaded; keys reach local pages only.
    void forwardMouseMove (int x, int y);
    void forwardMouseButton (int x, int y, bool down, bool right);
    void forwardMouseWheel (int x, int y, double linesX, double linesY);
    void forwardKeyboard (int keyCode, bool down);

    // The browser options set-up uses (exposed for tests: natives and provider without a page).
    korvo::WebBrowserComponent::Options makeOptions();
    // What the resource provider answers for a request path.
    std::optional<korvo::WebBrowserComponent::Resource> serveResource (const juce::String& path);

    // The live files, written by the pusher and the render loop.
    void setCoverFile (const juce::File& f);
    void setQueueCoverFile (int slot1to8, const juce::File& f);
    void setMediaFile (const juce::File& f);

    // The page root and the shared lyrics folder below an asset root.
    static juce::File pageRootFor (const juce::File& assetRoot, const juce::String& pageName);
    static juce::File sharedLyricsFolderFor (const juce::File& assetRoot);
    // Tests point the component at a tree of their own.
    juce::File assetRootOverride;

    // Load state handlers (called by the web view; tests drive them directly).
    void handlePageFinished();
    void handleNetworkError (const juce::String& error);
    // The page's process ended: the desktop would keep a blank or frozen picture, so the page is
    // loaded again as after a failed load, up to maxReloads times; then it is left as failed.
    void handlePageProcessEnded (const juce::String& reason);
    static constexpr int reloadDelayMs = 800;
    static constexpr int maxReloads = 3;
    // Called instead of the web view's reload when set (tests count reloads).
    std::function<void()> reloadHook;

    static constexpr const char* contextMenuBlocker =
        "(function(){if(window.__juceCtxMenuBlocked)return;window.__juceCtxMenuBlocked=true;"
        "document.addEventListener('contextmenu',function(e){e.preventDefault();},true);})();";

private:
    void timerCallback() override { stopTimer(); }
    juce::File assetRoot() const;

    juce::CriticalSection coverLock;
    juce::File coverFile;
    juce::CriticalSection queueCoverLock;
    juce::File queueCoverFiles[8];
    juce::CriticalSection mediaLock;
    juce::File mediaFile;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebWallpaperComponent)
    JUCE_DECLARE_NON_COPYABLE (WebWallpaperComponent)
};
