#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "Library/CoverProvider.h"
#include "UI/AllMusic/AllMusicItems.h"

class AIRecommendationEngine;

// The home dashboard: one web view showing the built-in page "home". The host pushes the
// listening snapshot, the language-model picks, profile and insights and the local picks, turns
// every page action into one of the callbacks below (set by the page manager; an empty one makes
// the action do nothing), pauses the page's animations while nothing plays and nudges the web
// view's layout once. Pushes before the web view exists are dropped. Message thread only.
class WebViewHomeComponent : public juce::Component,
                             private juce::Timer
{
public:
    enum class AiRefreshMode { CacheFirst = 0, Regenerate = 1 };

    explicit WebViewHomeComponent (AIRecommendationEngine* engine = nullptr);
    ~WebViewHomeComponent() override;

    std::function<void (const juce::String& path)> onPlayTrack;
    std::function<void (const juce::String& url, const juce::String& name)> onPlayStream;
    std::function<void()> onStopLocalPlayback;
    std::function<juce::String (const juce::String& path)> coverKeyForPath;
    std::function<void (const juce::String& page)> onNavigate;
    std::function<void()> onResumePlayback;
    std::function<void()> onPlayRandomTrack;
    std::function<void()> onRefreshData;
    std::function<void (const juce::StringArray& paths)> onPlayTracks;
    std::function<void (const juce::String& text)> onOpenStore;
    std::function<void (const juce::File& folder)> onApplySkin;
    std::function<void (const juce::File& folder)> onApplyWallpaper;
    std::function<void (const juce::String& name, const juce::var& items)> onSaveToPlaylist;

    // The installed store items by id ({"<id>": {"path": ...}}), pruned of gone paths when asked.
    // Empty: no store on this install, so nothing is installed.
    std::function<juce::var (bool prune)> installedRegistry;

    AllMusicSharedData statsSnapshot;
    AIRecommendationEngine* recommendationEngine = nullptr;
    bool playbackActive = false;

    // Seams for tests without a display: where scripts go instead of the web view, the online
    // cover search and the monotonic clock in seconds.
    std::function<void (const juce::String& script)> scriptSink;
    std::function<void (const juce::String& query, const juce::String& artist, CoverProvider::ImageCallback)> coverSearch;
    std::function<double()> clockSeconds;

    void injectData (const AllMusicSharedData& data);
    void applyIdleState();
    void showToast (const juce::String& message);
    void nudgeWebViewBounds();

    juce::String buildDataJson (const AllMusicSharedData& data);
    juce::var buildUserProfileJson() const;
    juce::var buildInsightsJson() const;
    juce::var buildAiPicksJson();
    juce::var buildLocalRecommendationsJson (const juce::String& strategy) const;

    void loadAiData (AiRefreshMode mode, const juce::String& specialRequest);
    void injectAiData();
    void setAiGeneratingState (bool generating);
    void fetchAiPickCoverAsync (const juce::String& query, const juce::String& artist);

    // Page actions (the natives call these).
    juce::var applyStoreItem (const juce::var& item);
    void playAiPicks();
    void refreshLocalPicks (const juce::String& strategy);
    void saveToPlaylist (const juce::Array<juce::var>& args);
    void handlePageReady();
    void handlePageRefresh() { idleHookInstalled = false; }

    korvo::WebBrowserComponent::Options makeOptions();
    korvo::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }
    bool isPageReady() const noexcept { return pageReady; }
    // True when scripts reach a page (a web view, or the test sink).
    bool canPush() const noexcept { return webView != nullptr || scriptSink != nullptr; }

    // What the component shows in place of the page when the page's process did not start or
    // ended (the web helper missing, failing or killed); empty while the page can show.
    juce::String getUnavailableText() const { return unavailable.getText(); }
    juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }

    // The script that installs the idle style and window.__korvoSetIdle, once per page load.
    static const char* const idleScript;
    static juce::String displayFormatForExtension (const juce::String& lowerExtension, bool upperCaseUnknown);

    // Owned by the picks flow.
    double lastAiFailureTime = 0.0;
    // The last model request ended without a profile: the placeholder stops saying it analyses.
    bool aiProfileFailed = false;
    juce::StringArray pendingCoverFetches;

    struct ReinjectUpdater : juce::AsyncUpdater
    {
        std::function<void()> callback;
        void handleAsyncUpdate() override
        {
            if (callback)
                callback();
        }
    };
    ReinjectUpdater reinjectUpdater;

    // juce::Component
    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    static constexpr int nudgeFallbackMs = 1500;
    static constexpr double aiFailureBackOffSeconds = 120.0;

private:
    void timerCallback() override;
    void setupWebView();
    void evaluate (const juce::String& script);
    double now() const;

    std::unique_ptr<korvo::WebBrowserComponent> webView;
    bool pageReady = false;
    bool layoutNudged = false;
    bool idleHookInstalled = false;
    PageUnavailableNotice::View unavailable;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebViewHomeComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewHomeComponent)
};
