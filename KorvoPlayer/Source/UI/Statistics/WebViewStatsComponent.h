#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "Library/PlaybackHistory.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/AllMusic/AllMusicItems.h"

class MusicLibrary;
class AllMusicWorkerState;
class AIRecommendationEngine;

// The listening-statistics page: the built-in web page "stats" fed with one listening snapshot
// as JSON. Its clicks become the owner's callbacks (message thread); the snapshot is built on a
// worker from a copy of the play-history window, and only the newest build is shown.
class WebViewStatsComponent : public juce::Component, private juce::Timer
{
public:
    WebViewStatsComponent();
    ~WebViewStatsComponent() override;

    std::function<void (const AllMusicArtistItem&)> onArtistClicked, onArtistPlay, onArtistTracksRequested;
    std::function<void (const AllMusicAlbumItem&)> onAlbumClicked, onAlbumPlay, onAlbumTracksRequested;
    std::function<void (const AllMusicGenreItem&)> onGenreClicked;
    std::function<void (const juce::String& path)> onPlayTrackByPath;
    std::function<void (const juce::String& page)> onNavigate;
    std::function<void (int range)> onTimeRangeChanged;
    std::function<void()> onRefreshRequested;
    // Called on the message thread each time a built snapshot was installed (tests, figures).
    std::function<void()> onDataInstalled;

    int timeRange = (int) StatisticsTimeRange::Year;  // as the page sent it; other values mean all time
    bool pageReady = false;
    AllMusicSharedData data;
    MusicLibrary* library = nullptr;        // known paths for "play", and the builds' source
    PlaybackHistory* playHistory = nullptr;  // its window is copied before each build
    AIRecommendationEngine* recommendationEngine = nullptr;  // its signal collector's taste trend, when set

    // Builds the snapshot for `timeRange` on a worker; an older build still running is dropped
    // when it ends. The result lands in `data` and reaches the page once it is ready.
    void rebuild();
    bool isBuilding() const;

    void injectData (const AllMusicSharedData& snapshot);
    juce::String buildDataJson (const AllMusicSharedData& snapshot) const;
    // The detail record the page's showDetail receives for an album or an artist.
    static juce::String buildDetailJson (const AllMusicAlbumItem& album, const juce::Array<MusicFile>& tracks);
    static juce::String buildDetailJson (const AllMusicArtistItem& artist, const juce::Array<MusicFile>& tracks);
    void showDetail (const juce::String& recordJson);

    // The web view's options: page natives, the nine statistics natives and the resource provider.
    korvo::WebBrowserComponent::Options makeOptions();
    korvo::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }

    // What shows in place of the page when its process did not start or ended; empty while the
    // page can show. Try again loads it anew, in the time range it had.
    juce::String getUnavailableText() const { return unavailable.getText(); }
    juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    static constexpr int refreshIntervalMs = 30000;

private:
    juce::String shownJson;  // what the page was last sent
    void setupWebView();
    void handleNative (const juce::String& name, const juce::Array<juce::var>& args);

    std::unique_ptr<korvo::WebBrowserComponent> browser;
    std::shared_ptr<AllMusicWorkerState> workers;
    PageUnavailableNotice::View unavailable;
    // A page loaded again after its process ended is laid out once more when it is ready: the
    // new process draws nothing until the view's size changes.
    bool relayoutWhenReady = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebViewStatsComponent)
};
