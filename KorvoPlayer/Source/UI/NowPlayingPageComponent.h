#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "Library/MusicFile.h"
#include "Online/AudioDbClient.h"
#include "Online/ItunesTrackLookup.h"
#include "Online/MetadataAggregateManager.h"
#include "Utils/Engine/PlaybackStateListener.h"
#include "UI/AllMusic/AllMusicItems.h"
#include "UI/Controls/PageUnavailableNotice.h"

class MusicLibrary;
class PlaybackHistory;
class AllMusicWorkerState;
class CoverProvider;
class PlaybackBus;
class PlaybackEngine;

// The now-playing page: one embedded web view showing the current skin (an HTML package the
// user may replace). The native side draws nothing here; it keeps a cached copy of the state,
// listens to the playback bus and pushes state, queue, lyrics, track events, the skin's settings
// and the window backdrop into the page; the skin calls back through the natives registered in
// setupWebView. Pushes wait until the skin is ready ("pageReady" or a 1500 ms fallback) and are
// dropped, not queued, before that. Message thread only.
class NowPlayingPageComponent : public juce::Component,
                                public PlaybackStateListener,
                                private juce::Timer,
                                private juce::MultiTimer,
                                private juce::AsyncUpdater
{
public:
    NowPlayingPageComponent();
    ~NowPlayingPageComponent() override;

    // Set by the page manager; not owned.
    PlaybackEngine* engine = nullptr;
    PlaybackBus* playbackBus = nullptr;
    MusicLibrary* library = nullptr;
    PlaybackHistory* history = nullptr;

    // Written by the main window and the page manager before pushState / pushStateProgress.
    bool isPlaying = false;
    double progress = -1.0;
    int progressSecond = -1; // the whole second of the last progress push

    // Installed by the page manager; any may be empty.
    std::function<void (const MusicFile&)> onPlayTrack;
    std::function<void()> onNothingToPlay;
    std::function<void()> onSharedDataChanged;
    std::function<void()> onOpenSkinSettings, onOpenDsp, onSearchLyrics, onShareTrack, onOpenVisualization, onOpenQueueFlow;
    std::function<juce::Image()> getBackdropImage;

    // The most-played tracks a skin shows; "playFileByPath" looks here before the library.
    juce::Array<MusicFile> mostPlayed;

    void updateTrackFromEngine();
    // The library changed under the current track (a folder re-read): its fields and playing
    // state are read again from the engine, state and queue pushed and its About tab fetched
    // again. Nothing while the engine has neither a track nor playback.
    void reloadTrackFromEngine();
    void pushState();
    void pushStateProgress();
    void pushQueue();
    void pushLyrics();
    void pushTrackEvent (const char* type, const MusicFile& track);

    // The skin's two start lists: the last plays (at most 100, newest first) and the snapshot's
    // random picks of the library's view. The snapshot is built on a worker of its own that
    // holds copies of the library pointer and the history window and a shared generation; only
    // the newest request's snapshot reaches the page.
    void pushRecentPlayed();
    void pushMostPlayed();
    void refreshContentAsync();
    juce::var buildRecentPayload() const;
    juce::var buildMostPlayedPayload() const;
    bool isSharedDataReady() const noexcept { return sharedDataReady; }
    juce::Array<AllMusicTrackItem> mostPlayedItems;
    // Replaces the page's evaluate for tests (receives the script).
    std::function<void (const juce::String&)> scriptSink;

    juce::String skinSettingsKey() const;
    void pushSkinSettings();
    void reloadIfSkinChanged();
    void nudgeWebViewBounds();
    void pushNativeBackdrop (const juce::Image& image);

    void setupWebView();
    void showQueueItemMenu (int index, juce::Point<int> screenPosition);

    // The About tab: what is known about the current track beyond its tags, gathered from six
    // lookups that answer in any order; every answer carries the generation it was asked under.
    struct AboutSnapshot
    {
        bool artistDone = false, albumDone = false, trackDone = false, mergedArtistDone = false, mergedReleaseDone = false;
        juce::String artistBio, mergedArtistBio, artistImage, mergedArtistImage;
        juce::StringArray artistFacts, mergedArtistTags;
        double artistRating = 0.0;
        int artistRatingVotes = 0;
        juce::String albumName, albumYear, albumDesc, albumImage, mergedAlbumName, mergedAlbumYear, mergedAlbumNotes, mergedAlbumImage;
        juce::StringArray albumTags;
        double albumRating = 0.0;
        int albumRatingVotes = 0;
        juce::String trackDesc;
        bool itunesDone = false;
        juce::String itunesAlbumImage, itunesAlbumName, itunesAlbumYear, itunesGenre, itunesAlbumDesc, releaseInfo, durationInfo,
            trackNumberInfo, copyrightInfo;
    };

    void kickOffAboutFetch();
    void pushTrackAbout();
    void downloadAboutImage (const juce::String& url, juce::String AboutSnapshot::* target, int forGeneration, int imageGeneration);
    void fetchItunesAbout (const juce::String& title, const juce::String& artist, int forGeneration, int imageGeneration);

    // The answer handlers (message thread); they ignore answers of an earlier generation.
    void takeAudioDbArtists (const juce::Array<AudioDbClient::ArtistInfo>& list, int forGeneration, int imageGeneration);
    void takeAudioDbAlbums (const juce::Array<AudioDbClient::AlbumInfo>& list, int forGeneration, int imageGeneration);
    void takeAudioDbTracks (const juce::Array<AudioDbClient::TrackInfo>& list, int forGeneration);
    void takeMergedArtist (const UnifiedArtistInfo& info, int forGeneration, int imageGeneration);
    void takeMergedRelease (const UnifiedReleaseInfo& info, int forGeneration, int imageGeneration);
    void takeItunesRecord (const juce::var& record, int forGeneration, int imageGeneration);

    // The object the skin's "updateNowPlayingAbout" receives; texts stay texts.
    static juce::var buildAboutPayload (const AboutSnapshot& snapshot, bool available, const juce::StringArray& chips);
    // An image as the payload carries it: at most 160 pixels a side, PNG, as a data URL.
    static juce::String aboutImageDataUrl (const juce::Image& image);

    int aboutGeneration = 0;
    juce::String aboutTrackKey;
    AboutSnapshot about;
    // The last payload sent (tests read it).
    juce::String lastAboutJson;

    korvo::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }
    bool isPageReady() const noexcept { return pageReady; }
    // What shows in place of the skin when its process did not start or ended; empty while the
    // skin can show. Try again loads it anew and pushes the current state into it.
    juce::String getUnavailableText() const { return unavailable.getText(); }
    juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }

    // The stored skin settings as the skin receives them: re-serialised when they parse as one
    // JSON object, else "{}", so an edited or restored settings file never runs as script.
    static juce::String sanitisedSkinSettings (const juce::String& stored);

    // juce::Component
    void visibilityChanged() override;
    void paint (juce::Graphics&) override {}
    void resized() override;

    // PlaybackStateListener
    void onPlaybackStarted (const MusicFile& track) override;
    void onTrackFinished (const MusicFile& track) override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onPlaybackStopped() override;
    void onNetworkStreamFailed (const juce::String& url, const juce::String& name) override;
    void onPlaybackProgress (double position, double duration) override;
    void onSeeked (double seconds) override;
    void onLyricsLoaded (const juce::File& file, bool loaded) override;
    void onLyricsCleared() override;
    void onLyricsActiveEntryChanged (int index) override;
    void onLyricsDownloadFinished (const juce::File&, bool) override {}
    void onPlaybackModeChanged (int mode) override;
    void onMuteStateChanged (bool muted) override;
    void onVolumeChanged (float volume) override;
    void onCurrentFileChanged (const MusicFile& track, int index) override;
    void onQueueChanged() override;
    void onAlbumArtLoaded (const juce::Image& image) override;
    void onHighResCoverLoaded (const juce::Image& image) override;
    void onFavoriteStateChanged (const juce::String& path, bool favourite) override;

    // Cached state (read by tests and the page's own pushes).
    juce::String title, artist, album, coverKey;
    int coverVer = 0;
    bool hasTrack = false;
    int queueSize = -1;
    int placement = 0;
    int activeLyric = -1;
    bool isVideo = false, isFavorite = false, muted = false;
    int playbackMode = 0;
    float volume = 1.0f;
    juce::String format, bitrate, quality, sampleRate;
    double integratedLufs = -1000.0;
    bool isRadio = false;
    int radioState = 0;
    juce::String radioStationName;
    bool isAppleMusic = false;
    juce::String artworkUrl;

    static constexpr int radioTimerId = 1, skinCheckTimerId = 2;
    static constexpr int readyFallbackMs = 1500;

private:
    void timerCallback() override;
    void timerCallback (int id) override;
    // The queue's state and entries, pushed once for any number of queue changes before it.
    void handleAsyncUpdate() override;

    void evaluate (const juce::String& script);
    void handlePageReady();
    void pushEverything();
    void durationAndPosition (double& duration, double& position) const;
    struct ProgressStep
    {
        double ratio;
        int second;
    };
    // The progress to push now, if the page's rule wants one.
    std::optional<ProgressStep> progressStepDue (double position, double duration, bool seeked) const;
    void pushProgressStep (const ProgressStep&);
    void runPlaybackAction (const juce::String& name, const juce::Array<juce::var>& args);
    void addToQueue (const juce::Array<juce::var>& args, bool next);
    void playFileByPath (const juce::Array<juce::var>& args);
    juce::var searchLibrary (const juce::String& query);
    void setSkinSetting (const juce::String& key, const juce::String& valueText);
    void skinFetchUrl (const juce::String& url);
    void setHostBackground (const juce::String& colourText);

    juce::StringArray aboutChips();
    AudioDbClient& audioDb();
    MetadataAggregateManager& aggregate();

    std::shared_ptr<AudioDbClient> audioDbClient;
    std::unique_ptr<juce::SharedResourcePointer<MetadataAggregateManager>> aggregateManager;
    std::unique_ptr<ItunesTrackLookup> itunesLookup;

    std::unique_ptr<korvo::WebBrowserComponent> webView;
    bool pageReady = false;
    PageUnavailableNotice::View unavailable;
    // The last local queue payload's text before and after its current index, with what it read of
    // each entry: a track change in an unchanged queue sends it again without describing every
    // entry (each entry's cover key is a look in the cover cache on disk). The fields, not whole
    // records, so that a queue of the whole library is not held twice.
    struct DescribedEntry
    {
        juce::String filePath, title, fileName, artist, album, coverArtCacheKey;
        double duration = 0.0;
    };
    std::vector<DescribedEntry> describedQueue;
    juce::String describedQueueText, describedQueueTail;
    size_t describedQueueBytes = 0;
    std::weak_ptr<CoverProvider> describedQueueProvider; // cover keys depend on the online provider
    juce::String describedQueueUnknownArtist;            // and untagged artists on the language
    bool queueTextFor (const juce::Array<MusicFile>& queue);
    bool sharedDataReady = false;
    std::shared_ptr<AllMusicWorkerState> snapshotWorkers;
    juce::String loadedSkinEntry;
    int skinReloadNonce = 0;
    juce::uint64 lastBackdropHash = 0;
    juce::Rectangle<int> lastBackdropBounds;

    JUCE_DECLARE_WEAK_REFERENCEABLE (NowPlayingPageComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NowPlayingPageComponent)
};
