#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "Utils/Engine/PlaybackStateListener.h"

class LibraryDatabase;
class PlaybackEngine;

// The internet-radio page: one web view that fills the component, showing the built-in page
// "radio". The page searches a station directory itself (through the page fetch native); the
// host keeps the user's own and favourite stations in library.db, starts and stops native
// streams, records a stream the page plays itself when the native one fails (page fallback) and
// pushes the engine's radio state to the page. Pushes before the page reported ready are
// dropped, not queued. Message thread only.
class WebViewRadioComponent : public juce::Component,
                              public PlaybackStateListener
{
public:
    WebViewRadioComponent();
    ~WebViewRadioComponent() override;

    std::function<void (const juce::String&)> onNavigate;
    // The station directory's base address (a "/json/stations/search" style JSON API); empty
    // means search is off and the page says so.
    std::function<juce::String()> directoryUrl;

    void setPlaybackEngine (PlaybackEngine* newEngine);
    PlaybackEngine* getPlaybackEngine() const noexcept { return engine; }
    // Set once the library database is open; the station natives answer empty lists before.
    LibraryDatabase* database = nullptr;

    void pushPlaybackState();

    // The options the web view is built from: every native and the page folder. Public so the
    // natives can be driven without a display.
    korvo::WebBrowserComponent::Options makeOptions();

    juce::var buildPlaybackStateVar() const;
    juce::var buildLocalStationsVar() const;
    juce::var buildFavoriteStationsVar() const;

    // Page actions (also reached through the posted natives).
    void playStation (const juce::Array<juce::var>& args);
    void stopStation();
    void radioFallbackStarted (const juce::Array<juce::var>& args);
    void radioFallbackStopped (const juce::Array<juce::var>& args);
    // What the music-service natives call once playback started from the page.
    void musicServiceStarted();

    korvo::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }
    bool isPageReady() const noexcept { return pageReady; }

    // juce::Component
    void resized() override;
    void visibilityChanged() override;

    // PlaybackStateListener
    void onPlaybackStarted (const MusicFile& file) override;
    void onPlaybackStopped() override;
    void onVolumeChanged (float volume) override;
    void onMuteStateChanged (bool muted) override;
    void onNetworkStreamFailed (const juce::String& url, const juce::String& name) override;
    void onNetworkStreamFailedWithReason (const juce::String& url, const juce::String& name, const juce::String& reason) override;
    void onStreamConnected (const juce::String& url) override;
    void onStreamTitleChanged (const juce::String& url, const juce::String& title) override;
    void onStopRadioFallbackRequested() override;

    // Runs the page-ready steps (the page's "pageReady" native calls it).
    void handlePageReady();

    // What the component shows in place of the page when the page's process did not start or
    // ended (the web helper missing, failing or killed); empty while the page can show.
    juce::String getUnavailableText() const { return unavailable.getText(); }
    juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }

private:
    void setupWebView();
    void evaluate (const juce::String& script);

    std::unique_ptr<korvo::WebBrowserComponent> webView;
    PlaybackEngine* engine = nullptr;
    bool pageReady = false;
    // A page loaded again after its process ended is laid out once more when it is ready: the
    // new process draws nothing until the view's size changes.
    bool relayoutWhenReady = false;
    PageUnavailableNotice::View unavailable;

    JUCE_DECLARE_WEAK_REFERENCEABLE (WebViewRadioComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewRadioComponent)
};
